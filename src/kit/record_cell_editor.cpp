// The record grid's in-place cell editors and their keys.
#include "kit/record_cell_editor.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QValidator>
#include <algorithm>
#include <functional>
#include <memory>

#include "engine/db.h"
#include "kit/record_cells.h"
#include "kit/window.h"
#include "rt/dates.h"

namespace kit::detail {

namespace {

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The number editor's input rule: an optional minus sign and digits, with decimals a
// point and at most `dec` digits after it; every complete number must fit the field as
// the table writes it, so a minus sign takes one of the field's places (N(12,2) holds
// "-99999999.99" at most). A keystroke that would break the rule is refused. With
// decimals a comma, the decimal key of Spanish keyboards, is taken as the point.
class FieldNumberValidator : public QValidator {
 public:
  FieldNumberValidator(int len, int dec, QObject* parent)
      : QValidator(parent),
        len_(len),
        dec_(dec),
        syntax_(dec > 0 ? QStringLiteral("^-?\\d*(\\.\\d{0,%1})?$").arg(dec)
                        : QStringLiteral("^-?\\d*$")) {}

  State validate(QString& input, int&) const override {
    if (dec_ > 0) input.replace(QLatin1Char(','), QLatin1Char('.'));
    const QString t = input.trimmed();
    if (!syntax_.match(t).hasMatch()) return Invalid;
    if (!std::any_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); }))
      return Intermediate;  // "", "-", "." or "-.": not a number yet
    return fits(t) ? Acceptable : Invalid;
  }
  // Whether the text, read as a number, can be written to the field.
  bool fits(const QString& text) const {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return engine::numberFits(ok ? v : 0.0, len_, dec_);
  }

 private:
  int len_, dec_;
  QRegularExpression syntax_;
};

// The date picker's range: every date a "D" field can hold.
void holdEveryDate(QDateEdit* de) {
  de->setDateRange(QDate(1, 1, 1), QDate(9999, 12, 31));
}

// Keys of the in-place editor: Enter and Ctrl+W confirm, Esc cancels.
class EditorKeys : public QObject {
 public:
  EditorKeys(QObject* parent, std::function<void(bool)> done)
      : QObject(parent), done_(std::move(done)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    const auto mods = ke->modifiers() & ~Qt::KeypadModifier;
    if ((ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
      done_(true);
      return true;
    }
    if (ke->key() == Qt::Key_W && mods == Qt::ControlModifier) {
      done_(true);
      return true;
    }
    if (ke->key() == Qt::Key_Escape) {
      done_(false);
      return true;
    }
    return false;
  }

 private:
  std::function<void(bool)> done_;
};

}  // namespace

std::optional<rt::Value> runCellEditor(const std::string& owner, const QRect& cell,
                                       const std::string& type, int len, int dec,
                                       const rt::Value& old) {
  WindowSpec ws;
  ws.name = "_InPlaceEdit";
  ws.kind = WindowKind::Modal;
  ws.owner = owner;
  ws.x = cell.x();
  ws.y = cell.y();
  ws.width = std::max(cell.width(), 20);
  ws.height = std::max(cell.height(), 20);
  ws.icon.clear();
  ws.noCaption = true;
  ws.sizable = false;
  ws.minimizeBox = ws.maximizeBox = false;
  Window* w = defineWindow(ws);
  if (!w) return std::nullopt;
  QPointer<Window> guard = w;

  std::optional<rt::Value> result;
  std::function<rt::Value()> read;
  std::function<bool()> complete;  // a confirm is taken only when this allows it
  QWidget* editor = nullptr;
  auto dateTouched = std::make_shared<bool>(false);
  if (type == "C") {
    auto* le = new QLineEdit(w);
    le->setMaxLength(std::max(1, len));
    le->setText(toQt(rt::isText(old) ? rtrim(std::get<std::string>(old)) : std::string()));
    le->selectAll();
    read = [le] { return rt::Value(fromQt(le->text())); };
    editor = le;
  } else if (type == "N" || type == "F") {
    auto* le = new QLineEdit(w);
    le->setAlignment(Qt::AlignRight);
    const double d = rt::isNumber(old) ? std::get<double>(old) : 0;
    // With decimals this is the masked number box of (length - decimals - 1) digits,
    // ".", decimals digits; without, the numeric box of at most length places. Either
    // way the sign counts: only numbers the field can hold are taken.
    auto* rule = new FieldNumberValidator(len, std::max(0, dec), le);
    le->setValidator(rule);
    le->setMaxLength(std::max(1, len));
    le->setText(QString::fromStdString(recordNumberText(d, std::max(0, dec))));
    le->selectAll();
    read = [le] { return rt::Value(le->text().trimmed().toDouble()); };
    complete = [le, rule] { return rule->fits(le->text()); };
    editor = le;
  } else if (type == "D") {
    auto* de = new QDateEdit(w);
    de->setLocale(kitLocale());
    holdEveryDate(de);
    de->setCalendarPopup(true);
    if (de->calendarWidget()) de->calendarWidget()->setLocale(kitLocale());
    de->setDisplayFormat(QStringLiteral("dd-MM-yyyy"));
    const rt::Date dt = rt::isDate(old) ? std::get<rt::Date>(old) : rt::Date{};
    int y = 0, m = 0, d = 0;
    if (rt::civilDate(dt.jd, y, m, d))
      de->setDate(QDate(y, m, d));
    else
      de->setDate(QDate::currentDate());
    QObject::connect(de, &QDateEdit::dateChanged, de, [dateTouched] { *dateTouched = true; });
    const bool wasEmpty = dt.empty();
    read = [de, dt, wasEmpty, dateTouched] {
      // An empty date stays empty unless the user picked a date.
      if (wasEmpty && !*dateTouched) return rt::Value(dt);
      const QDate q = de->date();
      return rt::Value(rt::Date{rt::julianDay(q.year(), q.month(), q.day())});
    };
    editor = de;
  } else if (type == "L") {
    auto* cb = new QComboBox(w);
    cb->addItem(QStringLiteral(".T."));
    cb->addItem(QStringLiteral(".F."));
    const bool b = rt::isLogical(old) && std::get<bool>(old);
    cb->setCurrentIndex(b ? 0 : 1);
    read = [cb] { return rt::Value(cb->currentIndex() == 0); };
    editor = cb;
  }
  if (!editor) {
    kit::releaseWindow("_InPlaceEdit");
    return std::nullopt;
  }
  editor->setFont(defaultFont());
  editor->setGeometry(0, 0, w->width(), w->height());
  auto* keys = new EditorKeys(w, [&](bool confirm) {
    if (confirm && complete && !complete()) {
      QApplication::beep();  // not a value the field can hold: the editor stays
      return;
    }
    if (confirm && !result) result = read();
    if (guard && !guard->released) kit::releaseWindow("_InPlaceEdit");
  });
  editor->installEventFilter(keys);
  for (QWidget* child : editor->findChildren<QWidget*>()) child->installEventFilter(keys);
  kit::activateWindow("_InPlaceEdit");
  return result;
}

}  // namespace kit::detail
