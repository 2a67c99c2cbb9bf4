/*
 * Runs the table designer window: the entry row's handlers move field rows into and out of the
 * grid, EDITAR loads a table's structure into it, and GUARDAR saves the grid as a new table or
 * restructures the loaded one. Handlers share the runtime variables NUEVO, CBASE, CRUTA (declared
 * by NUEVADBF for the window's run) and CARCHIVO, plus three static states that NUEVADBF resets
 * and EDITAR renews. NUEVO picks whether AGREGACAMPO appends a row or overwrites the selected one:
 * MODIFICA_LINEA sets it false and AGREGACAMPO sets it back to true. Each grid insert or delete
 * also updates the row origins, so that they stay one per grid row.
 */
#include "designer/nueva.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "designer/field_rows.h"
#include "designer/restructure.h"
#include "engine/db.h"
#include "kit/app.h"
#include "kit/busy_cursor.h"
#include "kit/controls.h"
#include "kit/dialogs.h"
#include "kit/list_grid.h"
#include "rt/codepage.h"
#include "rt/proc.h"
#include "rt/vars.h"

namespace designer {

namespace {

constexpr const char* kWin = "Win_2";
constexpr const char* kGrid = "ESTRUCTURA";
// The controls switched on and off together by setInputsEnabled, the grid among them.
const char* const kInputs[] = {"NOMBRE",      "NOMBRE_CAMPO",    "TIPO_CAMPO",
                               "LARGO_CAMPO", "DECIMALES_CAMPO", "ESTRUCTURA"};
// Same order as the TIPO_CAMPO combo items, so a type's index plus one is the combo's Value ("N"
// is 2).
const char* const kTypes[] = {"C", "N", "D", "L", "M"};

// The loaded fields whose sizes the grid can only show as asterisks, so that such a row
// reads back with its real size (window-run state, renewed by every load).
engine::Structure& wideSizes() {
  // Renewed by EDITAR and cleared by NUEVADBF; AGREGACAMPO inserts renamed entries at the front,
  // so readSizes, which takes the first match by name, finds the newest one.
  static engine::Structure s;
  return s;
}

// For each grid row, the field of the loaded table it was loaded from (0 for a row typed
// in), and that table's stored field names (window-run state, renewed by every load), so
// that a save pairs two fields whose names store alike by the rows the user kept.
RowOrigins& rowOrigins() {
  // field holds the 1-based index of the loaded field for each grid row, in grid order; AddItem
  // pushes an entry and ELIMINAR_LINEA erases one, keeping both sequences the same length.
  static RowOrigins o;
  return o;
}

// Whether the table location pair was set by a new table the save created (window-run
// state): such a pair names its table only when the name was typed with its extension.
bool& pairFromCreate() {
  // Read by GUARDAR to choose between an exact file lookup and existingTable, which also tries the
  // name plus ".dbf".
  static bool b = false;
  return b;
}

constexpr const char* kNotInCodePage =
    " lleva caracteres que no existen en la página de códigos Windows-1252 de las tablas "
    "(valen las letras del español y de Europa occidental).";

// Strips only spaces at both ends (" abc " gives "abc"); an all-blank or empty text gives an empty
// string.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string currentFolder() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  // An error reading the working folder gives an empty start folder; the path is converted because
  // kit texts are held in Windows-1252.
  return ec ? std::string() : rt::utf8ToCp1252(p.string());
}

void setInputsEnabled(bool on) {
  for (const char* name : kInputs) kit::setProperty(kWin, name, "ENABLED", on);
}

int selectedRow() {
  return kit::getProperty(kWin, kGrid, "Value").integer();
}

FieldRow gridRow(int row) {
  kit::Var item = kit::getProperty(kWin, kGrid, "Item", {row});
  FieldRow r;
  // A value that is not a list leaves all four texts empty; a shorter list leaves the remaining
  // columns empty.
  if (item.isList())
    for (size_t i = 0; i < r.size() && i < item.list().size(); ++i) r[i] = item.list()[i];
  return r;
}

// Runs at window init and after every save: clears the entry row (type 1 is "C") and disables the
// inputs until Nuevo or Editar.
void INICIALIZAVARIABLES(rt::SourceLocation caller = rt::SourceLocation::current()) {
  rt::noteLine(caller);
  rt::Proc frame("INICIALIZAVARIABLES");
  kit::setProperty(kWin, "NOMBRE_CAMPO", "Value", std::string());
  kit::setProperty(kWin, "TIPO_CAMPO", "Value", 1);
  kit::setProperty(kWin, "LARGO_CAMPO", "Value", 0);
  kit::setProperty(kWin, "DECIMALES_CAMPO", "Value", 0);
  setInputsEnabled(false);
}

void NUEVO(rt::SourceLocation caller = rt::SourceLocation::current()) {
  rt::noteLine(caller);
  rt::Proc frame("NUEVO");
  setInputsEnabled(true);
}

void EDITAR(rt::SourceLocation caller = rt::SourceLocation::current()) {
  rt::noteLine(caller);
  rt::Proc frame("EDITAR");
  // Only an empty CARCHIVO opens the file dialog; once set it stays set during the window's run,
  // so pressing Editar again reloads the same table without asking.
  if (rt::getText("CARCHIVO").empty()) {
    std::string chosen = kit::GETFILE({{"DBFs", "*.DBF"}}, "Abrir base de datos", currentFolder());
    rt::setVar("CARCHIVO", trimmed(chosen));
  }
  const std::string path = rt::getText("CARCHIVO");
  // A cancelled dialog leaves CARCHIVO empty and nothing is loaded.
  if (path.empty()) return;
  // Splits at the last '/': "/data/clientes.dbf" gives CRUTA "/data/" and CBASE "clientes.dbf";
  // with no slash CRUTA is empty.
  const size_t slash = path.find_last_of('/');
  const std::string cruta = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string cbase = slash == std::string::npos ? path : path.substr(slash + 1);
  rt::setVar("CRUTA", cruta);
  rt::setVar("CBASE", cbase);
  pairFromCreate() = false;

  // A table another program holds is not opened: its structure then reads as empty.
  engine::DBUSEAREA(true, "", cruta + cbase, "", false, false);
  // The structure is copied before the table is closed; the grid works on this copy.
  const engine::Structure s = engine::DBSTRUCT();
  engine::DBCLOSEAREA();
  wideSizes() = wideFields(s);
  rowOrigins() = {};
  // Kept so savePairing can trust the origins only while the table still has these exact field
  // names.
  for (const auto& f : s) rowOrigins().loadedNames.push_back(f.name);

  kit::setProperty(kWin, "NOMBRE", "Value", cbase);
  setInputsEnabled(true);
  kit::doMethod(kWin, kGrid, "DeleteAllItems");
  for (const auto& f : s) {
    FieldRow row = loadedRow(f);
    kit::doMethod(kWin, kGrid, "AddItem",
                  {kit::Var(std::vector<std::string>(row.begin(), row.end()))});
    // Loaded row k came from field k, hence the 1-based running count.
    rowOrigins().field.push_back(int(rowOrigins().field.size()) + 1);
  }
  kit::doMethod(kWin, "NOMBRE_CAMPO", "SetFocus");
}

void MODIFICA_LINEA(rt::SourceLocation caller = rt::SourceLocation::current()) {
  rt::noteLine(caller);
  rt::Proc frame("MODIFICA_LINEA");
  const FieldRow row = gridRow(selectedRow());
  kit::setProperty(kWin, "NOMBRE_CAMPO", "Value", row[0]);
  // A type letter outside kTypes leaves the combo at its previous choice.
  for (int i = 0; i < 5; ++i)
    if (row[1] == kTypes[i]) {
      kit::setProperty(kWin, "TIPO_CAMPO", "Value", i + 1);
      break;
    }
  // readNumber gives 0 for "***", so an asterisk size shows as 0 in the box, which AGREGACAMPO
  // takes as "keep the old size".
  kit::setProperty(kWin, "LARGO_CAMPO", "Value", static_cast<double>(readNumber(row[2])));
  kit::setProperty(kWin, "DECIMALES_CAMPO", "Value", static_cast<double>(readNumber(row[3])));
  // Switches AGREGACAMPO to overwrite the selected row instead of appending.
  rt::setVar("NUEVO", false);
}

void AGREGACAMPO(rt::SourceLocation caller = rt::SourceLocation::current()) {
  rt::noteLine(caller);
  rt::Proc frame("AGREGACAMPO");
  if (!kit::textFitsCodePage(kWin, "NOMBRE_CAMPO")) {
    kit::MSGINFO(rt::utf8ToCp1252(std::string("No se agregó el campo: su nombre") + kNotInCodePage));
    kit::doMethod(kWin, "NOMBRE_CAMPO", "SetFocus");
    return;
  }
  const std::string name = kit::getProperty(kWin, "NOMBRE_CAMPO", "Value").text();
  const int pick = kit::getProperty(kWin, "TIPO_CAMPO", "Value").integer();
  const std::string type = kit::getProperty(kWin, "TIPO_CAMPO", "Item", {pick}).text();
  // The cast drops any fraction of the box's number.
  const long len = static_cast<long>(kit::getProperty(kWin, "LARGO_CAMPO", "Value").number());
  const long dec = static_cast<long>(kit::getProperty(kWin, "DECIMALES_CAMPO", "Value").number());
  FieldRow row = enteredRow(name, type, len, dec);

  // A missing or non-logical NUEVO counts as add mode.
  const rt::Value mode = rt::getVar("NUEVO").value_or(rt::Value(true));
  if (!rt::isLogical(mode) || std::get<bool>(mode)) {
    kit::doMethod(kWin, kGrid, "AddItem",
                  {kit::Var(std::vector<std::string>(row.begin(), row.end()))});
    // 0 marks a typed-in row, which pairs with old fields by name only.
    rowOrigins().field.push_back(0);
  } else if (int sel = selectedRow(); sel > 0) {
    // A size the grid shows as asterisks cannot pass through the entry row: a box left
    // at 0 keeps it, and the real size follows the field under its new name.
    const FieldRow old = gridRow(sel);
    const RowSizes real = readSizes(old, wideSizes());
    bool kept = false;
    // Example: old length "***" for a 1000-long field with the box left at 0 keeps "***"; a box
    // set to 20 replaces it with "20".
    if (isAsterisks(old[2]) && len == 0) row[2] = old[2], kept = true;
    if (isAsterisks(old[3]) && dec == 0) row[3] = old[3], kept = true;
    // With no known real size nothing is recorded, and GUARDAR later refuses this row as unknown.
    if (kept && real.known)
      wideSizes().insert(
          wideSizes().begin(),
          engine::FieldDesc{name, type, static_cast<int>(real.len), static_cast<int>(real.dec)});
    // Cells are addressed by 1-based column. In edit mode with no selected row nothing is written,
    // but the entry row is still cleared.
    for (int c = 1; c <= 4; ++c) kit::setPropertyAt(kWin, kGrid, "Cell", {sel, c}, row[c - 1]);
  }
  kit::doMethod(kWin, kGrid, "Refresh");

  kit::setProperty(kWin, "NOMBRE_CAMPO", "Value", std::string());
  kit::setProperty(kWin, "TIPO_CAMPO", "Value", 1);
  kit::setProperty(kWin, "LARGO_CAMPO", "Value", std::string());
  kit::setProperty(kWin, "DECIMALES_CAMPO", "Value", std::string());
  kit::doMethod(kWin, "NOMBRE_CAMPO", "SetFocus");
  // Every add or overwrite returns the entry row to add mode.
  rt::setVar("NUEVO", true);
}

void ELIMINAR_LINEA(rt::SourceLocation caller = rt::SourceLocation::current()) {
  rt::noteLine(caller);
  rt::Proc frame("ELIMINAR_LINEA");
  const int sel = selectedRow();
  kit::doMethod(kWin, kGrid, "DeleteItem", {sel});
  std::vector<int>& from = rowOrigins().field;
  // An out-of-range selection leaves the origins alone; GUARDAR then drops them because their
  // count no longer matches the rows.
  if (sel > 0 && size_t(sel) <= from.size()) from.erase(from.begin() + (sel - 1));
  kit::doMethod(kWin, "NOMBRE_CAMPO", "SetFocus");
}

void tell(const std::string& message) {
  kit::MSGINFO(message);
}

void GUARDAR(rt::SourceLocation caller = rt::SourceLocation::current()) {
  rt::noteLine(caller);
  rt::Proc frame("GUARDAR");
  const std::string nombre = kit::getProperty(kWin, "NOMBRE", "Value").text();
  // A name of blanks is refused like an empty one: it would name no usable file.
  if (trimmed(nombre).empty()) {
    tell("Error, se olvido de darle un nombre al archivo...");
    kit::doMethod(kWin, "NOMBRE", "SetFocus");
    return;
  }

  std::vector<FieldRow> rows;
  const int count = kit::getProperty(kWin, kGrid, "ItemCount").integer();
  // Rows are read 1-based up to ItemCount, in grid order.
  for (int i = 1; i <= count; ++i) rows.push_back(gridRow(i));
  int unknownRow = 0;
  const engine::Structure s = structureFromRows(rows, wideSizes(), &unknownRow);
  // Refused before any file is touched, e.g. a "***" length whose real size was never known.
  if (unknownRow > 0) {
    tell(rt::utf8ToCp1252("No se guardó la tabla: el tamaño del campo de la fila ") +
         std::to_string(unknownRow) +
         rt::utf8ToCp1252(" no cabe en la rejilla y no se conoce. La tabla no se ha modificado."));
    return;
  }

  const std::string pair = rt::getText("CRUTA") + rt::getText("CBASE");
  // A pair that a created table set names exactly its file; one from a loaded table
  // also names the ".dbf" of a path without extension.
  const std::string table =
      pairFromCreate() ? (pair.empty() ? std::string() : engine::findFileNoCase(pair))
                       : existingTable(pair);
  if (!table.empty()) {
    SaveResult r;
    {
      kit::BusyCursor busy;
      // Rows that no longer match the grid (it changed some other way) pair by name.
      RowOrigins origins = rowOrigins();
      // restructure then pairs old and new fields by stored name alone.
      if (origins.field.size() != rows.size()) origins = {};
      r = restructure(table, s, origins);
    }
    // A refusal with an empty message (an error already passed on to the outer handler) shows
    // nothing further.
    if (r.kind == SaveResult::Refused && !r.message.empty()) tell(r.message);
    return;
  }
  // Only a new table's name is checked here; an existing table is found by path instead.
  if (!kit::textFitsCodePage(kWin, "NOMBRE")) {
    tell(rt::utf8ToCp1252(std::string("No se guardó la tabla: su nombre") + kNotInCodePage));
    return;
  }

  const std::string folder =
      kit::GETFOLDER("Indique la carpeta para guardar el archivo", currentFolder());
  if (folder.empty()) return;
  std::error_code ec;
  // The folder text is Windows-1252 and the filesystem call needs UTF-8.
  if (!std::filesystem::is_directory(rt::cp1252ToUtf8(folder), ec)) {
    tell("Error de Apertura...");
    return;
  }
  const std::string cruta = folder.back() == '/' ? folder : folder + "/";
  rt::setVar("CRUTA", cruta);
  rt::setVar("CBASE", nombre);
  // A later save in this run finds the created file by its exact name and restructures it.
  pairFromCreate() = true;
  SaveResult r;
  {
    kit::BusyCursor busy;
    r = createTable(cruta + nombre, s);
  }
  if (r.kind == SaveResult::Refused && !r.message.empty()) tell(r.message);
}

void defineControls() {
  kit::defineLabel(kWin, {.name = "BASE", .x = 10, .y = 55, .text = "Nombre: "});
  kit::defineTextBox(
      kWin, {.name = "NOMBRE", .x = 90, .y = 55, .width = 250, .height = 24, .maxLength = 8});
  kit::defineLabel(kWin, {.name = "CAMPO", .x = 10, .y = 85, .text = "Campo"});
  kit::defineLabel(kWin, {.name = "TIPO", .x = 270, .y = 85, .text = "Tipo"});
  kit::defineLabel(kWin, {.name = "LARGO", .x = 360, .y = 85, .text = "Largo"});
  kit::defineLabel(kWin, {.name = "DECIMALES", .x = 450, .y = 85, .text = "Decimales"});
  kit::defineTextBox(
      kWin,
      {.name = "NOMBRE_CAMPO", .x = 10, .y = 110, .width = 250, .height = 24, .maxLength = 10});
  kit::defineComboBox(kWin, {.name = "TIPO_CAMPO",
                             .x = 270,
                             .y = 110,
                             .width = 80,
                             .listHeight = 150,
                             .items = {"C", "N", "D", "L", "M"},
                             .value = 1});
  // The "999" and "99" masks match the three- and two-character widths of the grid's size texts.
  kit::defineNumberBox(kWin, {.name = "LARGO_CAMPO",
                              .x = 360,
                              .y = 110,
                              .width = 80,
                              .height = 24,
                              .mask = "999",
                              .rightAlign = true});
  kit::defineNumberBox(kWin, {.name = "DECIMALES_CAMPO",
                              .x = 450,
                              .y = 110,
                              .width = 80,
                              .height = 24,
                              .mask = "99",
                              .rightAlign = true,
                              .onEnter = [] {
                                rt::Proc f("(b)NUEVADBF");
                                AGREGACAMPO();
                              }});
  kit::defineListGrid(kWin, {.name = kGrid,
                             .x = 10,
                             .y = 140,
                             .width = 520,
                             .height = 300,
                             .columns = {{"Nombre", 260, false},
                                         {"Tipo", 80, false},
                                         {"Longitud", 80, true},
                                         {"Decimales", 80, true}},
                             .value = 1});
}

}  // namespace

void NUEVADBF(rt::SourceLocation caller) {
  rt::noteLine(caller);
  rt::Proc frame("NUEVADBF");
  rt::PrivateVar nuevo("NUEVO", true);
  rt::PrivateVar cbase("CBASE", std::string());
  rt::PrivateVar cruta("CRUTA", std::string());
  // Clears state left from a previous run of the window before the controls exist.
  wideSizes().clear();
  rowOrigins() = {};
  pairFromCreate() = false;

  kit::WindowSpec def;
  def.name = kWin;
  def.caption = "Crear o modificar una base de datos";
  def.x = 0;
  def.y = 0;
  def.width = 800;
  def.height = 600;
  def.kind = kit::WindowKind::Standard;
  def.icon = "BASE";
  def.onInit = [] { INICIALIZAVARIABLES(); };
  kit::defineWindow(def);

  kit::ToolBarSpec bar;
  bar.name = "ToolBar_1";
  bar.buttonWidth = 59;
  bar.buttonHeight = 35;
  bar.imageWidth = 20;
  bar.imageHeight = 20;
  bar.flat = true;
  bar.border = true;
  bar.captionsBelow = true;
  bar.buttons = {
      {.name = "NUEVO",
       .image = "NUEVO1",
       .caption = "&Nuevo",
       .action =
           [] {
             rt::Proc f("(b)NUEVADBF");
             NUEVO();
           }},
      {.name = "EDITAR",
       .image = "EDITAR1",
       .caption = "&Editar",
       .action =
           [] {
             rt::Proc f("(b)NUEVADBF");
             EDITAR();
           }},
      {.name = "GUARDAR",
       .image = "GUARDAR",
       .caption = "&Guardar",
       .action =
           [] {
             rt::Proc f("(b)NUEVADBF");
             GUARDAR();
             // Runs whatever the save's outcome, so the entry row is cleared and disabled after
             // every save attempt.
             INICIALIZAVARIABLES();
           }},
      {.name = "CERRAR",
       .image = "CERRAR1",
       .caption = "&Cerrar",
       .action =
           [] {
             rt::Proc f("(b)NUEVADBF");
             // Cleared so the next time the window is opened, Editar asks for a file again.
             rt::setVar("CARCHIVO", std::string());
             kit::doMethod(kWin, "", "release");
           }},
  };
  kit::defineToolBar(kWin, bar);

  defineControls();

  kit::defineContextMenu(kWin, {{.name = "Modificar",
                                 .caption = "Modificar Linea",
                                 .action =
                                     [] {
                                       rt::Proc f("(b)NUEVADBF");
                                       MODIFICA_LINEA();
                                     }},
                                {.name = "Eliminar", .caption = "Eliminar Linea ", .action = [] {
                                   rt::Proc f("(b)NUEVADBF");
                                   ELIMINAR_LINEA();
                                 }}});

  kit::centerWindow(kWin);
  kit::activateWindow(kWin);
}

}  // namespace designer
