// The table designer: the window "Win_2" in which a table structure is composed as
// field rows, loaded from an existing table, and saved as a new table or as the new
// structure of the loaded one.
#pragma once

#include "rt/proc.h"

namespace designer {

// Opens the designer window and returns once it has been closed. Its handlers
// (INICIALIZAVARIABLES, NUEVO, EDITAR, MODIFICA_LINEA, AGREGACAMPO, ELIMINAR_LINEA,
// GUARDAR) are private to this module and reached through the window's controls.
void NUEVADBF(rt::SourceLocation caller = rt::SourceLocation::current());

}  // namespace designer
