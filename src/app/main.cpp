// The program: the error handler first, then the window kit, then MAIN with the
// first command-line argument.
#include "shell/main.h"

#include <string>
#include <vector>

#include "kit/app.h"
#include "kit/error_box.h"
#include "rt/cmdline.h"
#include "rt/codepage.h"

int main(int argc, char** argv) {
  // 1. The shell has already split the command line into argv items; they arrive in the
  //    system's UTF-8 and are held in the working code page, like every other text.
  std::vector<std::string> items;
  for (int i = 0; i < argc; ++i) items.push_back(rt::utf8ToCp1252(argv[i]));
  // 2. Every run-time error from here on goes to DEFERROR.
  kit::ERRORSYS();
  // 3. The window kit's global state and defaults. Qt sees only the program's name, so
  //    no argument is taken for one of its own options.
  kit::INIT(1, argv);
  // 4. MAIN with the first argument that is not a "//" switch ("" when none).
  shell::MAIN(rt::firstArgument(items));
  return 0;  // not reached: the program ends in the exit sequence or the error handler
}
