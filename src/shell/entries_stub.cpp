// Stand-ins that return at once, linked only while a child-window library is not part
// of the build yet (see CMakeLists.txt).
#include "shell/entries.h"

#ifdef KELVO_STUB_EDITOR
void editor::EDITARDBF(rt::SourceLocation) {}
#endif
#ifdef KELVO_STUB_DESIGNER
void designer::NUEVADBF(rt::SourceLocation) {}
#endif
