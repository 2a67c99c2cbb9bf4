/*
 * Implements the list grid control on a QTableWidget. defineListGrid builds and configures the
 * table, then wraps it in a ListGrid and registers it with the window. ListGrid maps the
 * script-facing properties and methods onto the table, turning 1-based rows and columns into Qt's
 * 0-based ones. Each cell holds two things: its raw bytes under kBytesRole, which reads return
 * unchanged, and the converted display text. A row's items must exist before setCell can write to
 * them, so addRow creates every item first, and setCell skips any cell that has no item.
 */
#include "kit/list_grid.h"

#include <QAbstractItemView>
#include <QByteArray>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableWidget>
#include <utility>

#include "kit/internal.h"
#include "kit/window.h"
#include "rt/proc.h"

namespace kit {

namespace {

// Each cell keeps the exact Windows-1252 bytes it was given beside its display text.
constexpr int kBytesRole = Qt::UserRole + 1;

// Holds only the table pointer and a copy of the spec's columns. The copy fixes the column count
// and each column's alignment for rows added later. The table is created with the window as its Qt
// parent.
class ListGrid : public Control {
 public:
  ListGrid(Window* w, std::string name, QTableWidget* table, std::vector<ListGridColumn> cols)
      : Control(w, std::move(name), table), table_(table), cols_(std::move(cols)) {}

  std::string typeName() const override { return "GRID"; }

  // Returns true for every name it handles, even after a usage error, so only unknown names reach
  // the base class.
  bool getProperty(const std::string& p, const Args& a, Var& out) override {
    if (p == "VALUE") {
      out = selectedRow();
      return true;
    }
    if (p == "ITEMCOUNT") {
      out = table_->rowCount();
      return true;
    }
    if (p == "ITEM") {
      int row = 0;
      // A missing or non-numeric row reports a type error and leaves out unchanged, and the call
      // still counts as handled.
      if (!rowArg(a, 0, p, row)) return true;
      std::vector<std::string> texts;
      // A row that does not exist still yields columnCount() texts, because cellText returns empty
      // for it. For example, ITEM(0) on a 3-column grid gives {"", "", ""}.
      for (int c = 1; c <= columnCount(); ++c) texts.push_back(cellText(row, c));
      out = Var(std::move(texts));
      return true;
    }
    if (p == "CELL") {
      int row = 0, col = 0;
      if (!rowArg(a, 0, p, row) || !rowArg(a, 1, p, col)) return true;
      out = cellText(row, col);
      return true;
    }
    return Control::getProperty(p, a, out);
  }

  bool setProperty(const std::string& p, const Args& a, const Var& v) override {
    // select treats any number outside 1..rowCount as a request for no selection, so 0 clears it.
    if (p == "VALUE") return setTyped(*this, p, v, &Var::isNumber, [&] { select(v.integer()); });
    if (p == "ITEM") {
      int row = 0;
      if (!rowArg(a, 0, p, row)) return true;
      return setTyped(*this, p, v, &Var::isList, [&] {
        // A list given for a row that does not exist changes nothing.
        if (!hasRow(row)) return;
        const auto& texts = v.list();
        // Columns past the end of the list become empty and extra entries are dropped. For
        // example, a 2-element list on a 3-column grid blanks column 3.
        for (int c = 1; c <= columnCount(); ++c)
          setCell(row, c, c <= static_cast<int>(texts.size()) ? texts[c - 1] : std::string());
      });
    }
    if (p == "CELL") {
      int row = 0, col = 0;
      if (!rowArg(a, 0, p, row) || !rowArg(a, 1, p, col)) return true;
      return setTyped(*this, p, v, &Var::isText, [&] {
        // A row or column outside the grid is ignored, and no cell is created for it.
        if (hasRow(row) && col >= 1 && col <= columnCount()) setCell(row, col, v.text());
      });
    }
    return Control::setProperty(p, a, v);
  }

  bool doMethod(const std::string& m, const Args& a, Var& out) override {
    if (m == "ADDITEM") {
      // The first argument must be a list; a missing argument or any other type is a usage error.
      if (a.empty() || !a[0].isList()) {
        typeError(*this, m);
        return true;
      }
      addRow(a[0].list());
      return true;
    }
    if (m == "DELETEITEM") {
      int row = 0;
      if (!rowArg(a, 0, m, row)) return true;
      deleteRow(row);
      return true;
    }
    if (m == "DELETEALLITEMS") {
      table_->clearSelection();
      // Setting the count to zero removes every row and its items, so VALUE reads 0 afterwards.
      table_->setRowCount(0);
      return true;
    }
    if (m == "REFRESH") {
      // Only repaints the visible area; no cell data changes.
      table_->viewport()->update();
      return true;
    }
    return Control::doMethod(m, a, out);
  }

  // Appends at the end, so the indexes of existing rows, and with them the selection, do not
  // shift. Every item is enabled and selectable but not editable, and takes its column's
  // alignment.
  void addRow(const std::vector<std::string>& texts) {
    const int r = table_->rowCount();
    table_->insertRow(r);
    for (int c = 1; c <= columnCount(); ++c) {
      auto* item = new QTableWidgetItem();
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      item->setTextAlignment(Qt::AlignVCenter |
                             (cols_[c - 1].rightAlign ? Qt::AlignRight : Qt::AlignLeft));
      // The item is placed before setCell runs, because setCell writes only into existing items.
      // setCell takes 1-based coordinates, hence r + 1 for the new 0-based row r.
      table_->setItem(r, c - 1, item);
      setCell(r + 1, c, c <= static_cast<int>(texts.size()) ? texts[c - 1] : std::string());
    }
  }

  // Takes a 1-based row. Outside 1..rowCount it clears the selection and also resets the current
  // index, so no row is left marked as current.
  void select(int row) {
    if (hasRow(row)) {
      table_->selectRow(row - 1);
    } else {
      table_->clearSelection();
      table_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
  }

 private:
  int columnCount() const { return static_cast<int>(cols_.size()); }
  bool hasRow(int row) const { return row >= 1 && row <= table_->rowCount(); }

  // Reads a numeric argument; a missing or non-numeric one is a usage error.
  bool rowArg(const Args& a, size_t i, const std::string& what, int& out) {
    if (a.size() <= i || !a[i].isNumber()) {
      typeError(*this, what);
      return false;
    }
    out = a[i].integer();
    return true;
  }

  // Qt rows count from 0, so 1 is added: the first row reports 1, and no selection reports 0.
  int selectedRow() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? 0 : rows.first().row() + 1;
  }

  // Reads the stored bytes rather than the display text, so a value reads back byte for byte as it
  // was written.
  std::string cellText(int row, int col) const {
    if (!hasRow(row) || col < 1 || col > columnCount()) return {};
    const QTableWidgetItem* item = table_->item(row - 1, col - 1);
    if (!item) return {};
    const QByteArray b = item->data(kBytesRole).toByteArray();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
  }

  // Coordinates are 1-based and not range-checked here, so callers check them first. A missing
  // item makes the call do nothing.
  void setCell(int row, int col, const std::string& text) {
    QTableWidgetItem* item = table_->item(row - 1, col - 1);
    if (!item) return;
    item->setData(kBytesRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    item->setText(toQt(text));
  }

  void deleteRow(int row) {
    if (!hasRow(row)) return;
    // Compared before the removal, because removeRow shifts the later rows up and the selection
    // index would no longer match.
    const bool wasSelected = selectedRow() == row;
    table_->removeRow(row - 1);
    // select(0) clears both the selection and the current index.
    if (wasSelected) select(0);
  }

  QTableWidget* table_;
  std::vector<ListGridColumn> cols_;
};

}  // namespace

Control* defineListGrid(std::string_view window, const ListGridSpec& s, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINEGRID");
  Window* w = kit::window(window);
  // Returns nullptr when no window of that name exists; otherwise it returns whatever
  // registerControl returns.
  if (!w) return nullptr;
  // Starts with no rows and one column for each spec column.
  auto* table = new QTableWidget(0, static_cast<int>(s.columns.size()), w);
  table->setGeometry(s.x, s.y, s.width, s.height);
  table->setFont(fontOf(s.font));
  QStringList headers;
  for (const auto& c : s.columns) headers << toQt(c.header);
  table->setHorizontalHeaderLabels(headers);
  for (int i = 0; i < static_cast<int>(s.columns.size()); ++i) {
    table->setColumnWidth(i, s.columns[i].width);
    // Headers take the same alignment as that column's cells.
    if (QTableWidgetItem* h = table->horizontalHeaderItem(i))
      h->setTextAlignment(Qt::AlignVCenter |
                          (s.columns[i].rightAlign ? Qt::AlignRight : Qt::AlignLeft));
  }
  table->horizontalHeader()->setSectionsClickable(false);
  table->horizontalHeader()->setHighlightSections(false);
  table->horizontalHeader()->setStretchLastSection(false);
  table->verticalHeader()->setVisible(false);
  // Row height is the font's line height plus 6 pixels. For example, a 16-pixel font gives
  // 22-pixel rows.
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  table->setShowGrid(true);
  // Cells are read-only and a selection is always a single whole row, which selectedRow and select
  // both rely on.
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setSortingEnabled(false);
  table->setTabKeyNavigation(false);  // Tab leaves the grid for the next control
  table->setWordWrap(false);
  table->setFocusPolicy(Qt::StrongFocus);
  detail::keepSelectionShown(table);
  table->show();

  auto grid = std::make_unique<ListGrid>(w, s.name, table, s.columns);
  ListGrid* g = grid.get();
  Control* c = registerControl(std::move(grid));
  // Selects only when registration succeeded. A new grid has no rows yet, so any s.value leaves
  // nothing selected.
  if (c) g->select(s.value);
  return c;
}

}  // namespace kit
