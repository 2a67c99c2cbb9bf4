/*
 * Keeps a count, shared by every BusyCursor, of the wait cursors pushed onto Qt's override-cursor
 * stack, so each scope pops only its own cursor and clearAll can pop all of them at once.
 * textFitsCodePage round-trips a text box's Unicode text through the Windows-1252 conversion.
 */
#include "kit/busy_cursor.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>

#include "kit/window.h"

namespace kit {

namespace {
int g_shown = 0;
}

BusyCursor::BusyCursor() {
  if (!QApplication::instance()) return;
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  ++g_shown;
  shown_ = true;
}

BusyCursor::~BusyCursor() {
  end();
}

void BusyCursor::end() {
  if (!shown_) return;
  shown_ = false;
  // After clearAll has set the count to 0, a later end() must not pop a cursor it no longer owns.
  if (g_shown == 0) return;  // taken down by clearAll()
  QApplication::restoreOverrideCursor();
  --g_shown;
}

void BusyCursor::clearAll() {
  for (; g_shown > 0; --g_shown) QApplication::restoreOverrideCursor();
}

int BusyCursor::shown() {
  return g_shown;
}

bool textFitsCodePage(const std::string& window, const std::string& control) {
  Window* w = findWindow(window);
  Control* c = w ? w->findControl(control) : nullptr;
  if (!c || !c->widget()) return true;
  QLineEdit* edit = qobject_cast<QLineEdit*>(c->widget());
  if (!edit) edit = c->widget()->findChild<QLineEdit*>();
  if (!edit) return true;
  const QString t = edit->text();
  // A character with no Windows-1252 byte comes back changed, so the comparison fails.
  return toQt(fromQt(t)) == t;
}

}  // namespace kit
