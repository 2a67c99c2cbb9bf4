// The two child-window entry procedures that the main window's toolbar starts.
// Each returns once its window has been closed.
#pragma once

#include "designer/nueva.h"  // designer::NUEVADBF
#include "editor/editar.h"   // editor::EDITARDBF
