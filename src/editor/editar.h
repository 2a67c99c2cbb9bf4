// The record editor: opens one table and runs the modal window "Win_2" around the
// record grid "BR_1" bound to it (navigation, append, delete, undelete all, remove all,
// search, sort through the work index "AUX1", and a text filter on the sort field).
#pragma once

#include <string>
#include <vector>

#include "rt/proc.h"

namespace editor {

// Asks for a table (unless CARCHIVO holds one), opens it exclusively, builds the work
// index on its first field and runs the editor window; returns once the window has been
// closed, or at once when the file-open dialog is cancelled. Its handlers (CREABR,
// NUEVO, BORRAR, BORRARTODO, RECUPERARTODO, BUSCAR, ORDENAR, FILTRAR) are private to
// this module and reached through the window's controls.
void EDITARDBF(rt::SourceLocation caller = rt::SourceLocation::current());

// The process-wide column arrays of the last run: field names, headers, alignments
// (1 right, 0 left) and widths in pixels, one element per field in field order.
struct ColumnArrays {
  std::vector<std::string> ANOMB;   // the names shown: each as the engine stores names
  std::vector<std::string> ACAMPO;  // the names the grid binds its columns by, as stored
  std::vector<std::string> AHDR;
  std::vector<int> AJUST;
  std::vector<int> ALONG;
};
const ColumnArrays& columnArrays();

}  // namespace editor
