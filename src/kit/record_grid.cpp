// The record grid "BR_1" kind: the control that gives the grid's widget its names,
// properties and methods.
#include "kit/record_grid.h"

#include <memory>

#include "kit/record_grid_widget.h"
#include "rt/proc.h"

namespace kit {

namespace {

using detail::RecordGridWidget;

// Holds nothing but the widget pointer. Every read goes to the widget's RecordPager, so the values
// reflect the page that was last read.
class RecordGridControl : public Control {
 public:
  RecordGridControl(Window* w, std::string name, RecordGridWidget* grid)
      : Control(w, std::move(name), grid), grid_(grid) {}
  std::string typeName() const override { return "BROWSE"; }

  bool getProperty(const std::string& p, const Args& a, Var& out) override {
    RecordPager& pg = grid_->pager();
    if (p == "VALUE")
      out = static_cast<double>(pg.value());
    else if (p == "ALLOWEDIT")
      out = grid_->allowEdit();
    else if (p == "ITEMCOUNT")
      out = static_cast<int>(pg.rows().size());
    else if (p == "SELECTEDROW")
      out = pg.selected() + 1;
    else if (p == "ROWSPERPAGE")
      out = pg.rowsPerPage();
    else if (p == "ATEND")
      out = pg.atEnd();
    else if (p == "CELL" || p == "RECNO") {
      // CELL and RECNO share the row argument, which is 1-based and turned 0-based here. A missing
      // or non-numeric argument becomes -1, so the range check fails.
      const int row = !a.empty() && a[0].isNumber() ? a[0].integer() - 1 : -1;
      const bool rowOk = row >= 0 && row < static_cast<int>(pg.rows().size());
      if (p == "RECNO") {
        out = rowOk ? static_cast<double>(pg.rows()[row].recno) : 0.0;
      } else {
        const int col = a.size() > 1 && a[1].isNumber() ? a[1].integer() - 1 : -1;
        // The column is checked against that row's own cell count, so a column past a short row
        // gives an empty text.
        const bool colOk = rowOk && col >= 0 && col < static_cast<int>(pg.rows()[row].cells.size());
        out = colOk ? pg.rows()[row].cells[col] : std::string();
      }
    } else if (p == "THUMB") {
      const RecordPager::Thumb th = pg.thumb();
      // The three numbers are returned as texts in a list, in the order minimum, maximum,
      // position.
      out = std::vector<std::string>{std::to_string(th.minimum), std::to_string(th.maximum),
                                     std::to_string(th.position)};
    } else {
      return Control::getProperty(p, a, out);
    }
    return true;
  }

  bool setProperty(const std::string& p, const Args& a, const Var& v) override {
    if (p == "VALUE")
      return setTyped(*this, p, v, &Var::isNumber, [&] { grid_->writeValue(v.number()); });
    if (p == "ALLOWEDIT")
      return setTyped(*this, p, v, &Var::isLogical, [&] { grid_->setAllowEdit(v.logical()); });
    return Control::setProperty(p, a, v);
  }

  bool doMethod(const std::string& m, const Args& a, Var& out) override {
    if (m == "REFRESH") {
      grid_->refresh();
      return true;
    }
    return Control::doMethod(m, a, out);
  }

 private:
  RecordGridWidget* grid_;
};

}  // namespace

Control* defineRecordGrid(std::string_view window, const RecordGridSpec& def, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINEBROWSE");
  Window* w = kit::window(window);
  if (!w) return nullptr;
  // The widget reads no records here; its first page is read when it is first shown.
  auto* grid = new RecordGridWidget(w, def);
  return registerControl(std::make_unique<RecordGridControl>(w, def.name, grid));
}

}  // namespace kit
