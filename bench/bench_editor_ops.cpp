// The record editor's actions timed through its own procedures and record grid:
//   editor-ops TABLE   runs the editor on TABLE (opened as the editor opens it, the work
//                      index on the first field) in a window of the offscreen platform,
//                      and prints one line per action, NAME seconds=T:
//                        thumb-middle   the grid's scroll thumb released at the middle
//                        search         BUSCAR of the first-field text of the record in
//                                       the middle of the order
//                        sort           ORDENAR on the second field
//                        filter-none    FILTRAR with a text no record holds, until the
//                                       grid shows its empty page
//                        filter-none-down, filter-none-end, filter-none-search
//                                       Down, End and the same search with that filter on
//                        undelete-all   "&Undelete" with no filter
//                        undelete-all-filter-none   "&Undelete" with that filter on
//                      Before each undelete, every 50th record is flagged (not timed).
//                      It changes the table it is given: run it on a copy.
// Each time includes the events that the action leaves queued (the grid's repaint).
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/editar.h"
#include "engine/db.h"
#include "kelvo_bench.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/dialogs.h"
#include "kit/window.h"
#include "rt/settings.h"
#include "rt/vars.h"

namespace {

constexpr const char* kNone = "QZQZQZQZ";  // a text no generated record holds

void settle() {
  QApplication::processEvents();
}

double timed(const std::function<void()>& action) {
  settle();
  const double t0 = bench::now();
  action();
  settle();
  return bench::now() - t0;
}

QScrollBar* thumbBar() {
  kit::Control* c = kit::findControl("Win_2", "BR_1");
  return c ? c->widget()->findChild<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly)
           : nullptr;
}

void keyToGrid(Qt::Key k) {
  kit::doMethod("Win_2", "BR_1", "SetFocus");
  settle();
  kit::Control* c = kit::findControl("Win_2", "BR_1");
  QWidget* target = QApplication::focusWidget();
  if (!target && c) target = c->widget()->findChild<QTableWidget*>();
  if (target) QTest::keyClick(target, k);
}

void search(const std::string& text) {
  kit::setProperty("Win_2", "Control_1", "Value", text);
  kit::doMethod("Win_2", "Control_1", "SetFocus");
  settle();
  if (QWidget* w = QApplication::focusWidget()) QTest::keyClick(w, Qt::Key_Return);
}

void filterWith(std::optional<std::string> answer) {
  kit::dialogHooks().inputBox = [answer](const std::string&, const std::string&,
                                         const std::string&, bool) { return answer; };
  kit::doMethod("Win_2", "FILTRAR", "Click");
  kit::dialogHooks().inputBox = nullptr;
}

// Flags every 50th record through the engine, leaving the table where it stood.
void flagSome() {
  const uint32_t cur = engine::RECNO();
  for (uint32_t r = 50; r <= engine::RECCOUNT(); r += 50) {
    engine::DBGOTO(r);
    engine::DBDELETE();
  }
  engine::DBGOTO(cur);
}

void script(std::vector<std::pair<std::string, double>>& out) {
  kit::Window* w = kit::findWindow("Win_2");
  if (!w) return;
  QApplication::setActiveWindow(w);
  settle();
  // The search text: the first field of the record in the middle of the work index.
  const uint32_t count = engine::ORDKEYCOUNT();
  engine::ORDKEYGOTO(count / 2 ? count / 2 : 1);
  rt::Value v = engine::FIELDGET(1);
  std::string text = std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  engine::DBGOTOP();
  kit::setProperty("Win_2", "BR_1", "Value", static_cast<double>(engine::RECNO()));

  auto add = [&](const char* name, double s) { out.emplace_back(name, s); };
  add("thumb-middle", timed([] {
        QScrollBar* bar = thumbBar();
        if (!bar) return;
        bar->setSliderDown(true);
        bar->setSliderPosition((bar->minimum() + bar->maximum()) / 2);
        bar->setSliderDown(false);
      }));
  add("search", timed([&] { search(text); }));
  add("sort", timed([] {
        kit::Control* c = kit::findControl("Win_2", "Combo_1");
        auto* combo = c ? qobject_cast<QComboBox*>(c->widget()) : nullptr;
        if (!combo || combo->count() < 2) return;
        combo->setFocus();
        combo->setCurrentIndex(1);
      }));
  // The search and the filter run on the first field again, as after opening.
  {
    kit::Control* c = kit::findControl("Win_2", "Combo_1");
    if (auto* combo = c ? qobject_cast<QComboBox*>(c->widget()) : nullptr)
      combo->setCurrentIndex(0);
  }
  add("filter-none", timed([] { filterWith(std::string(kNone)); }));
  add("filter-none-down", timed([] { keyToGrid(Qt::Key_Down); }));
  add("filter-none-end", timed([] { keyToGrid(Qt::Key_End); }));
  add("filter-none-search", timed([&] { search(text); }));
  filterWith(std::nullopt);
  flagSome();
  add("undelete-all", timed([] { kit::doMethod("Win_2", "RECUPERAR", "Click"); }));
  filterWith(std::string(kNone));
  flagSome();
  add("undelete-all-filter-none", timed([] { kit::doMethod("Win_2", "RECUPERAR", "Click"); }));
  kit::doMethod("Win_2", "CERRAR", "Click");
}

int editorOps(const std::vector<std::string>& args) {
  if (args.size() != 1) return 1;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static char name[] = "kelvo-bench";
  static char* argv[] = {name, nullptr};
  kit::INIT(1, argv);
  rt::applyStartupSettings();
  bench::installFailFastHandler();
  kit::setExitHook([](int) {});
  rt::publicVar("CARCHIVO", args[0]);
  kit::WindowSpec main;
  main.name = "Win_1";
  main.caption = "Kelvo";
  main.width = 400;
  main.height = 300;
  main.kind = kit::WindowKind::Standard;
  kit::defineWindow(main);

  std::vector<std::pair<std::string, double>> out;
  QTimer::singleShot(0, qApp, [&] { script(out); });
  editor::EDITARDBF();
  for (const auto& [action, secs] : out) std::printf("%s seconds=%.3f\n", action.c_str(), secs);
  return out.size() == 9 ? 0 : 2;
}

bench::Register editorOpsReg("editor-ops", editorOps, "TABLE");

}  // namespace
