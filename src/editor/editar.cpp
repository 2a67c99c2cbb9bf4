// The record editor: entry, window, record operations, search, sort and filter.
#include "editor/editar.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "engine/db.h"
#include "kit/app.h"
#include "kit/busy_cursor.h"
#include "kit/controls.h"
#include "kit/dialogs.h"
#include "kit/record_grid.h"
#include "rt/codepage.h"
#include "rt/dates.h"
#include "rt/proc.h"
#include "rt/settings.h"
#include "rt/vars.h"

namespace editor {

namespace {

constexpr const char* kWin = "Win_2";
constexpr const char* kGrid = "BR_1";

ColumnArrays& arrays() {
  static ColumnArrays a;
  return a;
}

std::string allTrim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// The repositioning tail that ends every handler: the grid shows the table's current
// record (or empties at the end-of-file position), the table follows the grid's
// selection, the rows are read anew and the grid takes the focus. ORDENAR leaves out
// the go-to step.
void reposition(bool goToSelection = true) {
  kit::setProperty(kWin, kGrid, "Value", static_cast<double>(engine::RECNO()));
  if (goToSelection) {
    const kit::Var v = kit::getProperty(kWin, kGrid, "Value");
    engine::DBGOTO(static_cast<uint32_t>(v.isNumber() ? v.integer() : 0));
  }
  kit::doMethod(kWin, kGrid, "Refresh");
  kit::doMethod(kWin, kGrid, "SetFocus");
}

// Writes the grid's "Value" with the table's current record (navigation buttons).
void showCurrent() {
  kit::setProperty(kWin, kGrid, "Value", static_cast<double>(engine::RECNO()));
}

// ---- search key ------------------------------------------------------------------

// How the search box's text meets a key that is not a character key: a number key is
// sought as the number the text reads as (leading blanks skipped, the number that
// begins the text, 0 when none); a date key as the date written as the grid shows it
// ("dd-mm-yyyy", or with a two-digit year); a logical key as true for "T", ".T.", "S"
// or "Y" (any case) and false otherwise. An empty text finds the first key, as it does
// for character keys.
double leadingNumber(const std::string& text) {
  const std::string t = allTrim(text);
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  return digits ? std::strtod(t.substr(0, i).c_str(), nullptr) : 0.0;
}

rt::Value searchKey(const std::string& text) {
  const int pos = engine::FIELDPOS(allTrim(engine::ORDKEY()));
  const std::string type = pos > 0 ? engine::FIELDTYPE(pos) : std::string("C");
  const bool empty = allTrim(text).empty();
  if (type == "N" || type == "F") {
    if (empty) return std::numeric_limits<double>::lowest();
    return leadingNumber(text);
  }
  if (type == "D") return empty ? rt::Date{} : rt::parseDate(allTrim(text));
  if (type == "L") {
    std::string t = rt::upper(allTrim(text));
    if (!t.empty() && t.front() == '.') t.erase(0, 1);
    return !t.empty() && (t[0] == 'T' || t[0] == 'S' || t[0] == 'Y');
  }
  return text;  // character keys: the text as typed
}

// ---- filter ----------------------------------------------------------------------

// The filter condition: the text of CFILTRO, read at every evaluation, occurs in the
// field. Character and memo fields are searched as stored; a field of another type is
// searched in its text as the grid shows it ("12.50", "15-03-2024", ".T.").
engine::Condition filterCondition(int pos) {
  const std::string type = engine::FIELDTYPE(pos);
  if (type == "C" || type == "M" || type == "P" || type == "W" || type == "G")
    return engine::fieldContainsVar(pos, "CFILTRO");
  const int dec = engine::FIELDDEC(pos);
  return engine::fieldContainsVar(pos, "CFILTRO", [type, dec](const rt::Value& v) {
    return kit::recordCellText(type, dec, v);
  });
}

// The same condition as expression text, for DBFILTER().
std::string filterText(const std::string& alias, const std::string& field, int pos) {
  const std::string type = engine::FIELDTYPE(pos);
  const std::string ref = alias + "->" + field;
  if (type == "N" || type == "F")
    return "CFILTRO $ LTRIM(STR(" + ref + "," + std::to_string(engine::FIELDLEN(pos)) + "," +
           std::to_string(engine::FIELDDEC(pos)) + "))";
  if (type == "D") return "CFILTRO $ DTOC(" + ref + ")";
  if (type == "L") return "CFILTRO $ IIF(" + ref + ",\".T.\",\".F.\")";
  return "CFILTRO $ " + ref;
}

// ---- handlers --------------------------------------------------------------------

void NUEVO() {
  rt::Proc frame("NUEVO");
  engine::DBAPPEND();
  reposition();
}

void BORRAR() {
  rt::Proc frame("BORRAR");
  engine::DBDELETE();
  engine::DBSKIP(-1);
  reposition();
}

void BORRARTODO() {
  rt::Proc frame("BORRARTODO");
  engine::DBSELECTAREA(rt::getText("CBASE"));
  engine::__DBZAP();
  reposition();
}

void RECUPERARTODO() {
  rt::Proc frame("RECUPERARTODO");
  engine::DBSELECTAREA(rt::getText("CBASE"));
  engine::DBGOTOP();
  // The walk that clears every flag on its way to the end of file, in one pass.
  engine::recallAll();
  engine::DBGOTOP();
  reposition();
}

void BUSCAR() {
  rt::Proc frame("BUSCAR");
  engine::DBSETORDER(1);
  engine::DBGOTOP();
  const kit::Var text = kit::getProperty(kWin, "Control_1", "Value");
  engine::DBSEEK(searchKey(text.isText() ? text.text() : std::string()));
  reposition();
}

void ORDENAR() {
  rt::Proc frame("ORDENAR");
  const kit::Var n = kit::getProperty(kWin, "Combo_1", "Value");
  const kit::Var item = kit::getProperty(kWin, "Combo_1", "Item", {n});
  const std::string field = item.isText() ? item.text() : std::string();
  // The key is the field the combo names, bound by its position (the item's number is
  // the field's number), never by compiling its name; the name is the key text.
  kit::BusyCursor busy;  // while the work index is rebuilt
  engine::DBCREATEINDEX("Aux1", engine::IndexKey{field, n.isNumber() ? n.integer() : 0});
  engine::DBGOTOP();
  reposition(false);
}

void FILTRAR() {
  rt::Proc frame("FILTRAR");
  const kit::Var n = kit::getProperty(kWin, "Combo_1", "Value");
  // The filter tests the field the combo names, bound by its position.
  const int pos = n.isNumber() ? n.integer() : 0;
  rt::setVar("CCAMPO", rt::upper(allTrim(engine::FIELDNAME(pos))));
  engine::DBSELECTAREA(rt::getText("CBASE"));
  rt::setVar("CFILTRO", rt::upper(allTrim(kit::INPUTBOX("Filtro:", "Busqueda"))));
  const std::string cfiltro = rt::getText("CFILTRO");
  const std::string ccampo = rt::getText("CCAMPO");
  if (!cfiltro.empty() && pos > 0 && pos <= engine::FCOUNT())
    engine::DBSETFILTER(filterCondition(pos), filterText(rt::getText("CBASE"), ccampo, pos));
  else
    engine::DBCLEARFILTER();
  reposition();
}

// ---- window ----------------------------------------------------------------------

// An inline action of the window: runs under the frame "(b)CREABR", on the line where
// the action is written.
template <typename F>
kit::Action block(F f, rt::SourceLocation at = rt::SourceLocation::current()) {
  return [f, at] {
    rt::Proc frame("(b)CREABR", at);
    f();
  };
}

void defineToolBar() {
  kit::ToolBarSpec bar;
  bar.name = "ToolBar_1";
  bar.buttonWidth = 59;
  bar.buttonHeight = 35;
  bar.imageWidth = 20;
  bar.imageHeight = 20;
  bar.flat = true;
  bar.border = true;
  bar.captionsBelow = true;
  const kit::Action primero = block([] {
    engine::DBGOTOP();
    showCurrent();
  });
  const kit::Action anterior = block([] {
    engine::DBSKIP(-1);
    showCurrent();
  });
  const kit::Action siguiente = block([] {
    engine::DBSKIP(1);
    if (engine::EOF_()) engine::DBGOBOTTOM();
    showCurrent();
  });
  const kit::Action ultimo = block([] {
    engine::DBGOBOTTOM();
    showCurrent();
  });
  bar.buttons = {
      {.name = "PRIMERO", .image = "PRIMERO", .caption = "&Primero", .action = primero},
      {.name = "ANTERIOR", .image = "ANTERIOR", .caption = "&Anterior", .action = anterior},
      {.name = "SIGUIENTE", .image = "SIGUIENTE", .caption = "&Siguiente", .action = siguiente},
      {.name = "ULTIMO", .image = "ULTIMO", .caption = "&Ultimo", .action = ultimo},
      {.name = "NUEVO",
       .image = "NUEVO1",
       .caption = "&Nuevo",
       .action = block(NUEVO),
       .separatorBefore = true},
      {.name = "DELE", .image = "BORRAR", .caption = "&Borrar", .action = block(BORRAR)},
      {.name = "ZAP", .image = "ZAP", .caption = "&ZAP", .action = block(BORRARTODO)},
      {.name = "RECUPERAR",
       .image = "UNDELETE",
       .caption = "&Undelete",
       .action = block(RECUPERARTODO)},
      {.name = "CERRAR", .image = "CERRAR1", .caption = "&Cerrar", .action = block([] {
                                                                     rt::setVar("CARCHIVO",
                                                                                std::string());
                                                                     kit::doMethod(kWin, "",
                                                                                   "Release");
                                                                   })},
  };
  kit::defineToolBar(kWin, bar);
  // "&Ultimo" and "&Undelete" share the letter U; Alt+U moves to the last record, the
  // harmless one of the two, next to Alt+P, Alt+A and Alt+S.
  kit::bindAltKey(kWin, 'U', ultimo);
}

void CREABR(rt::SourceLocation caller = rt::SourceLocation::current()) {
  rt::noteLine(caller);
  rt::Proc frame("CREABR");
  const ColumnArrays& a = arrays();

  kit::WindowSpec win;
  win.name = kWin;
  win.caption = rt::upper(rt::getText("CARCHIVO"));
  win.x = 0;
  win.y = 0;
  win.width = 1024;
  win.height = 768;
  win.kind = kit::WindowKind::Modal;
  win.owner = "Win_1";
  win.icon = "BASE";
  win.minimizeBox = false;
  win.maximizeBox = false;
  win.sizable = true;
  win.onRelease = block([] { engine::DBCLOSEALL(); });
  kit::defineWindow(win);

  defineToolBar();

  kit::defineLabel(kWin, {.name = "LABEL_1", .x = 10, .y = 60, .text = "Buscar:"});
  kit::defineTextBox(kWin, {.name = "Control_1",
                            .x = 70,
                            .y = 60,
                            .width = 250,
                            .height = 24,
                            .maxLength = 255,
                            .onEnter = block(BUSCAR)});
  kit::defineLabel(kWin, {.name = "LABEL_2", .x = 450, .y = 60, .text = "Ordenar:"});
  kit::defineComboBox(kWin, {.name = "Combo_1",
                             .x = 510,
                             .y = 60,
                             .width = 250,
                             .listHeight = 150,
                             .items = a.ANOMB,
                             .value = 1,
                             .onChange = block(ORDENAR)});
  kit::defineLabel(kWin, {.name = "LABEL_3", .x = 880, .y = 60, .text = "Filtrar:"});
  kit::defineButton(kWin, {.name = "FILTRAR",
                           .x = 940,
                           .y = 51,
                           .width = 38,
                           .height = 38,
                           .caption = "",
                           .picture = "FILTRAR",
                           .pictureTop = true,
                           .transparent = true,
                           .action = block(FILTRAR),
                           .tooltip = "Seleccionar registros"});

  const int width = kit::getProperty(kWin, "", "Width").integer();
  const int height = kit::getProperty(kWin, "", "Height").integer();
  kit::RecordGridSpec grid;
  grid.name = kGrid;
  grid.x = 10;
  grid.y = 90;
  grid.width = width - 40;
  grid.height = height - 130;
  grid.workArea = rt::getText("CBASE");
  grid.fields = a.ACAMPO;
  grid.headers = a.AHDR;
  grid.widths = a.ALONG;
  grid.justify = a.AJUST;
  grid.value = 0;
  grid.onDblClick = block([] { kit::setProperty(kWin, kGrid, "AllowEdit", true); });
  kit::defineRecordGrid(kWin, grid);

  kit::doMethod(kWin, kGrid, "SetFocus");
  kit::doMethod(kWin, "", "Center");
  kit::activateWindow(kWin);
}

}  // namespace

const ColumnArrays& columnArrays() {
  return arrays();
}

void EDITARDBF(rt::SourceLocation caller) {
  rt::noteLine(caller);
  rt::Proc frame("EDITARDBF");
  rt::PrivateVar cbase("CBASE", std::string());
  rt::PrivateVar cruta("CRUTA", std::string());
  // Process-wide: created by the first run only (CBASE exists already as the run's own).
  rt::publicVar("CBASE", false);
  rt::publicVar("CFILTRO", false);
  rt::publicVar("CCAMPO", false);
  rt::settings().softSeek = true;

  if (rt::getText("CARCHIVO").empty()) {
    std::error_code ec;
    const std::string folder = rt::utf8ToCp1252(std::filesystem::current_path(ec).string());
    rt::setVar("CARCHIVO", kit::GETFILE({{"DBFs", "*.DBF"}}, "Abrir base de datos", folder));
  }
  const std::string carchivo = rt::getText("CARCHIVO");
  if (carchivo.empty()) return;

  // Folder part up to and including the last separator, then the file name.
  const size_t cut = carchivo.rfind('/');
  rt::setVar("CRUTA", cut == std::string::npos ? std::string() : carchivo.substr(0, cut + 1));
  rt::setVar("CBASE", cut == std::string::npos ? carchivo : carchivo.substr(cut + 1));

  kit::BusyCursor busy;  // while the table opens and its work index is built
  engine::DBUSEAREA(true, rt::settings().driver, rt::getText("CRUTA") + rt::getText("CBASE"), {},
                    /*shared=*/false, /*readOnly=*/false);
  engine::DBCREATEINDEX("AUX1", engine::IndexKey{engine::storedFieldName(engine::FIELDNAME(1)), 1});
  busy.end();
  rt::setVar("CBASE", engine::ALIAS());

  ColumnArrays& a = arrays();
  a = ColumnArrays{};
  const engine::Structure s = engine::DBSTRUCT();
  const int n = engine::FCOUNT();
  for (int i = 0; i < n && i < static_cast<int>(s.size()); ++i) {
    // Names show as the engine stores names (other programs' "  cant" as "CANT"); the
    // grid finds its fields by their names as stored, so that two whose names clean
    // alike keep their own columns, and the sort binds by position.
    const std::string name = engine::storedFieldName(s[i].name);
    a.ANOMB.push_back(name);
    a.ACAMPO.push_back(rt::upper(s[i].name));
    a.AHDR.push_back(name);
    a.AJUST.push_back(s[i].type == "N" ? 1 : 0);
    a.ALONG.push_back(s[i].len * 10);
  }

  CREABR();
  engine::DBCLOSEAREA();
}

}  // namespace editor
