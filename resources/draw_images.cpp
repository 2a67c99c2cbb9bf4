// Draws the program's image resources into resources/images/*.png.
// The PNGs are committed; after changing a drawing run
//   cmake --build <build-dir> --target kelvo-images
// Every picture's top-left pixel holds the background colour that the kit leaves out.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

const QColor kKey(192, 192, 192);  // background left out when drawn (top-left pixel)

// Format_RGB32 has no alpha channel, so the fill colour itself is the only mark of the background.
QImage canvas(int w, int h, QColor bg = kKey) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(bg);
  return img;
}

// Writes dir/name.png. A failed write is only reported on stderr; the run goes on and main still
// returns 0.
void save(const QImage& img, const QString& dir, const char* name) {
  const QString path = dir + "/" + name + ".png";
  if (!img.save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// A sheet of paper with ruled lines.
void sheet(QPainter& p, QRectF r, QColor frame, bool ruled = true) {
  // The frame pen scales with the sheet width but is never thinner than 1 px; for the 12-px sheets
  // below, 12/14 = 0.86 gives 1.0.
  p.setPen(QPen(frame, std::max(1.0, r.width() / 14)));
  p.setBrush(Qt::white);
  p.drawRect(r);
  if (!ruled) return;
  // The ruling pen is half as thick relative to the width; 12/28 = 0.43 also rounds up to the 1-px
  // floor.
  p.setPen(QPen(QColor(120, 150, 200), std::max(1.0, r.width() / 28)));
  // Lines start 28% down and step 17% of the height while above 12% from the bottom, inset 18% on
  // each side. For the sheet at y 3, height 14: 6.92, 9.30, 11.68 and 14.06 are drawn, and 16.44
  // passes the 15.32 limit, so four lines.
  for (double y = r.top() + r.height() * 0.28; y < r.bottom() - r.height() * 0.12;
       y += r.height() * 0.17)
    p.drawLine(QPointF(r.left() + r.width() * 0.18, y), QPointF(r.right() - r.width() * 0.18, y));
}

// A table grid: a little database picture for the main toolbar.
void table(QPainter& p, QRectF r) {
  // A filled header band covers the top 20%. Row lines at 40%, 60% and 80% come from 0.2 + 0.2·i
  // for i = 1..3, and a single column line sits at 38% of the width.
  p.setPen(QPen(QColor(30, 60, 120), 3));
  p.setBrush(QColor(250, 250, 245));
  p.drawRect(r);
  p.setBrush(QColor(70, 110, 190));
  p.drawRect(QRectF(r.left(), r.top(), r.width(), r.height() * 0.2));
  p.setPen(QPen(QColor(30, 60, 120), 2));
  for (int i = 1; i < 4; ++i) {
    const double y = r.top() + r.height() * (0.2 + 0.2 * i);
    p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
  }
  const double x = r.left() + r.width() * 0.38;
  p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
}

// Draws in local coordinates along +x from the tip. The -45° turn points the pencil up and to the
// right from `tip`, and save/restore keeps the transform from leaking into later drawing. The cone
// takes 1.4·width, the body runs to `len`, and the end cap adds 0.8·width past it. With len 56 and
// width 12: cone 0–16.8, body 16.8–56, cap 56–65.6.
void pencil(QPainter& p, QPointF tip, double len, double width, QColor body) {
  p.save();
  p.translate(tip);
  p.rotate(-45);
  // The outline is width/8 but at least 0.8; for width 3.2 that is 0.4, raised to 0.8.
  p.setPen(QPen(Qt::black, std::max(0.8, width / 8)));
  p.setBrush(QColor(240, 210, 160));
  QPolygonF cone;
  cone << QPointF(0, 0) << QPointF(width * 1.4, -width / 2) << QPointF(width * 1.4, width / 2);
  p.drawPolygon(cone);
  p.setBrush(body);
  p.drawRect(QRectF(width * 1.4, -width / 2, len - width * 1.4, width));
  p.setBrush(QColor(230, 120, 150));
  p.drawRect(QRectF(len, -width / 2, width * 0.8, width));
  p.restore();
}

// `left` picks the side the point faces; `bar` adds a stop bar beyond the point. For the rect
// (1,3,18,14) pointing left, the tip is at x 5.5 and the base at 16.3. The bar spans 2.44–4.96,
// just before the tip. The triangle and bar are inset 2 px top and bottom.
void arrow(QPainter& p, QRectF r, bool left, bool bar) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(20, 110, 40));
  QPolygonF tri;
  const double cy = r.center().y();
  if (left)
    tri << QPointF(r.left() + r.width() * 0.25, cy)
        << QPointF(r.right() - r.width() * 0.15, r.top() + 2)
        << QPointF(r.right() - r.width() * 0.15, r.bottom() - 2);
  else
    tri << QPointF(r.right() - r.width() * 0.25, cy)
        << QPointF(r.left() + r.width() * 0.15, r.top() + 2)
        << QPointF(r.left() + r.width() * 0.15, r.bottom() - 2);
  p.drawPolygon(tri);
  if (bar) {
    const double bw = r.width() * 0.14;
    const double x = left ? r.left() + r.width() * 0.08 : r.right() - r.width() * 0.08 - bw;
    p.drawRect(QRectF(x, r.top() + 2, bw, r.height() - 4));
  }
}

// Rounded full-size tile: only the corner pixels keep the background colour.
void tile(QPainter& p, int size, QColor fill, QColor edge) {
  // The half-pixel offset puts the 1-px edge on pixel centres, so the edge lands on the outermost
  // pixels.
  p.setPen(QPen(edge, 1));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 2.5, 2.5);
}

using Draw = std::function<void(QPainter&)>;
// Every picture is painted antialiased onto a canvas filled with `bg`. The painter is ended before
// the pixel write, so that write is the last change to the image.
QImage draw(int w, int h, const Draw& d, QColor bg = kKey) {
  QImage img = canvas(w, h, bg);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  d(p);
  p.end();
  // Keep the key colour in the top-left pixel exactly (antialiasing must not touch it).
  img.setPixelColor(0, 0, bg);
  return img;
}

}  // namespace

// A QGuiApplication must exist before fonts and text can be drawn. The output folder is the first
// argument, else "images" relative to the working directory.
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QString dir = argc > 1 ? argv[1] : "images";

  // Program icon: a blue table with a gold "K".
  save(draw(48, 48,
            [](QPainter& p) {
              table(p, QRectF(3, 6, 42, 36));
              // If this family is not installed, Qt substitutes another, so the text pixels depend
              // on the machine's fonts.
              QFont f("DejaVu Sans", 20, QFont::Black);
              p.setFont(f);
              p.setPen(QColor(230, 170, 20));
              // The text box reaches the image's right and bottom edges, so the centred letter
              // sits right of and below the table's centre.
              p.drawText(QRectF(14, 12, 34, 34), Qt::AlignCenter, "K");
            }),
       dir, "base");

  // Logo: a round badge with "ZQ" and the program's name, on white.
  save(draw(
           283, 283,
           [](QPainter& p) {
             // This picture is drawn on white instead of kKey, so white is its top-left pixel. The
             // gold ring is inset 18 px inside the thick outer ring.
             p.setPen(QPen(QColor(20, 50, 120), 10));
             p.setBrush(QColor(235, 242, 255));
             p.drawEllipse(QRectF(12, 12, 259, 259));
             p.setPen(QPen(QColor(230, 170, 20), 4));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QRectF(30, 30, 223, 223));
             QFont f("DejaVu Sans", 64, QFont::Black);
             p.setFont(f);
             p.setPen(QColor(20, 50, 120));
             p.drawText(QRectF(0, 55, 283, 110), Qt::AlignCenter, "ZQ");
             QFont g("DejaVu Sans", 22, QFont::Bold);
             p.setFont(g);
             p.setPen(QColor(180, 30, 30));
             p.drawText(QRectF(0, 160, 283, 50), Qt::AlignCenter, "Kelvo");
             QFont h("DejaVu Sans", 11);
             p.setFont(h);
             p.setPen(QColor(60, 60, 60));
             p.drawText(QRectF(0, 205, 283, 24), Qt::AlignCenter, "SoftWare");
           },
           Qt::white),
       dir, "zqlogo");

  // Main toolbar, 100 x 100: create (table + green plus), edit (table + pencil), exit (door).
  save(draw(100, 100,
            [](QPainter& p) {
              // The disc and the two 6-px bars all centre on (76, 74), putting the plus over the
              // table's lower-right corner.
              table(p, QRectF(8, 14, 70, 66));
              p.setPen(Qt::NoPen);
              p.setBrush(QColor(20, 150, 50));
              p.drawEllipse(QRectF(58, 56, 36, 36));
              p.setBrush(Qt::white);
              p.drawRect(QRectF(73, 62, 6, 24));
              p.drawRect(QRectF(64, 71, 24, 6));
            }),
       dir, "crear");
  save(draw(100, 100,
            [](QPainter& p) {
              table(p, QRectF(8, 14, 70, 66));
              // Tip at (46, 86); with the cap the pencil runs 65.6 px up and to the right across
              // the table.
              pencil(p, QPointF(46, 86), 56, 12, QColor(200, 40, 40));
            }),
       dir, "editar");
  save(draw(100, 100,
            [](QPainter& p) {
              // A door frame with a light opening inset 8 px. The red arrow's tip is at x 50, its
              // head's base lies on the frame's right edge at 72, and the shaft runs out to 94.
              p.setPen(QPen(QColor(90, 50, 20), 3));
              p.setBrush(QColor(150, 95, 45));
              p.drawRect(QRectF(22, 10, 50, 82));
              p.setBrush(QColor(230, 230, 230));
              p.drawRect(QRectF(30, 18, 34, 66));
              p.setPen(Qt::NoPen);
              p.setBrush(QColor(190, 30, 30));
              QPolygonF a;
              a << QPointF(50, 51) << QPointF(72, 34) << QPointF(72, 44) << QPointF(94, 44)
                << QPointF(94, 58) << QPointF(72, 58) << QPointF(72, 68);
              p.drawPolygon(a);
            }),
       dir, "salir");

  // Record editor toolbar, 20 x 20.
  save(draw(20, 20, [](QPainter& p) { arrow(p, QRectF(1, 3, 18, 14), true, true); }), dir,
       "primero");
  // The four navigation pictures share one rect and differ only in the two flags: left with bar,
  // left, right, and right with bar.
  save(draw(20, 20, [](QPainter& p) { arrow(p, QRectF(1, 3, 18, 14), true, false); }), dir,
       "anterior");
  save(draw(20, 20, [](QPainter& p) { arrow(p, QRectF(1, 3, 18, 14), false, false); }), dir,
       "siguiente");
  save(draw(20, 20, [](QPainter& p) { arrow(p, QRectF(1, 3, 18, 14), false, true); }), dir,
       "ultimo");
  save(draw(20, 20,
            [](QPainter& p) {  // a blank ruled sheet in a blue frame
              // The tile fills the whole 20 × 20 picture before the white sheet is drawn on top.
              tile(p, 20, QColor(40, 80, 170), QColor(20, 50, 120));
              sheet(p, QRectF(4, 3, 12, 14), QColor(20, 50, 120));
            }),
       dir, "nuevo1");
  save(draw(20, 20,
            [](QPainter& p) {  // a red cross over a record row
              p.setPen(QPen(QColor(60, 60, 60), 1));
              p.setBrush(Qt::white);
              p.drawRect(QRectF(2, 6, 16, 8));
              // The 2.5-px cross overhangs the 8-px row above and below.
              p.setPen(QPen(QColor(200, 20, 20), 2.5));
              p.drawLine(QPointF(5, 3), QPointF(15, 17));
              p.drawLine(QPointF(15, 3), QPointF(5, 17));
            }),
       dir, "borrar");
  save(draw(20, 20,
            [](QPainter& p) {  // a lightning bolt: remove all records
              p.setPen(QPen(QColor(120, 70, 0), 1));
              p.setBrush(QColor(250, 200, 20));
              QPolygonF b;
              b << QPointF(12, 1) << QPointF(4, 11) << QPointF(9, 11) << QPointF(7, 19)
                << QPointF(16, 8) << QPointF(11, 8) << QPointF(14, 1);
              p.drawPolygon(b);
            }),
       dir, "zap");
  save(draw(20, 20,
            [](QPainter& p) {  // a curved arrow back over a row: undelete
              // The row sits in the lower half. A green curve from its right end bends up and over
              // to x 5, where a downward triangle tipped at y 10.5 ends it.
              p.setPen(QPen(QColor(60, 60, 60), 1));
              p.setBrush(Qt::white);
              p.drawRect(QRectF(2, 11, 16, 7));
              p.setPen(QPen(QColor(20, 110, 40), 2));
              p.setBrush(Qt::NoBrush);
              QPainterPath path;
              path.moveTo(15, 9);
              path.cubicTo(15, 2, 6, 2, 5, 7);
              p.drawPath(path);
              p.setPen(Qt::NoPen);
              p.setBrush(QColor(20, 110, 40));
              QPolygonF h;
              h << QPointF(1.5, 6) << QPointF(8.5, 6) << QPointF(5, 10.5);
              p.drawPolygon(h);
            }),
       dir, "undelete");
  save(draw(20, 20,
            [](QPainter& p) {  // a white cross on red
              tile(p, 20, QColor(200, 25, 25), QColor(130, 10, 10));
              // Round caps keep the short strokes' ends soft at this size.
              p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
              p.drawLine(QPointF(6, 6), QPointF(14, 14));
              p.drawLine(QPointF(14, 6), QPointF(6, 14));
            }),
       dir, "cerrar1");

  // Filter button picture, 32 x 32: a funnel.
  save(draw(32, 32,
            [](QPainter& p) {
              p.setPen(QPen(QColor(20, 50, 120), 1.5));
              p.setBrush(QColor(80, 140, 220));
              // The funnel is outlined and filled in one pass; the spout narrows from x 13–19 and
              // its left edge ends 4 px higher.
              QPolygonF f;
              f << QPointF(3, 4) << QPointF(29, 4) << QPointF(19, 16) << QPointF(19, 28)
                << QPointF(13, 24) << QPointF(13, 16);
              p.drawPolygon(f);
            }),
       dir, "filtrar");

  // Table designer toolbar, 20 x 20, 24-bit colour.
  save(draw(20, 20,
            [](QPainter& p) {  // the ruled sheet with a red pencil
              tile(p, 20, QColor(40, 80, 170), QColor(20, 50, 120));
              sheet(p, QRectF(4, 3, 12, 14), QColor(20, 50, 120));
              // The same picture as nuevo1 plus a pencil 12 + 2.56 px long, which from (7, 16)
              // reaches about (17.3, 5.7), still inside the tile.
              pencil(p, QPointF(7, 16), 12, 3.2, QColor(210, 30, 30));
            }),
       dir, "editar1");
  save(draw(20, 20,
            [](QPainter& p) {  // a dark red diskette
              tile(p, 20, QColor(130, 20, 30), QColor(80, 10, 15));
              p.setPen(Qt::NoPen);
              p.setBrush(QColor(225, 225, 225));
              // A light shutter across the top with a dark slot in it, and a white label lower
              // down.
              p.drawRect(QRectF(5, 2, 10, 6));
              p.setBrush(QColor(80, 10, 15));
              p.drawRect(QRectF(11, 3, 2, 4));
              p.setBrush(Qt::white);
              p.drawRect(QRectF(4, 11, 12, 7));
            }),
       dir, "guardar");
  // Returns 0 even when a save failed; failures show only on stderr.
  return 0;
}
