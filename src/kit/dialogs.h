// The kit's standard dialogs: file open, folder, input box and message boxes.
// Texts are Windows-1252. Each dialog runs its own modal loop (the clock keeps ticking).
//
// Tests (and scripted runs) replace a dialog by setting the matching hook in
// kit::dialogHooks(); a set hook is called instead of showing anything.
// (New control types register through kit::registerControl; see controls.h.)
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

namespace kit {

// One entry of a file-dialog filter: its description and its pattern(s), e.g.
// {"Tablas DBF", "*.dbf"} or {"Todos", "*.*"}.
struct FileFilter {
  std::string description;
  std::string patterns;  // blank- or semicolon-separated
};

// The file-open dialog: returns the chosen file's full path, or "" when cancelled.
// It never changes the process's current directory.
std::string GETFILE(const std::vector<FileFilter>& filters, const std::string& title,
                    const std::string& startFolder = {},
                    std::source_location loc = std::source_location::current());

// The file-open dialog's read-only check box.
inline constexpr const char* kFileReadOnly = "Abrir como de s\xF3lo lectura";

// The folder dialog: returns the chosen folder (no trailing "/"), or "" when cancelled.
// It lists files as well as folders. A picked file, or a typed name that is not a
// folder, shows `invalidName` in an error box titled like the dialog, and the dialog
// stays open.
inline constexpr const char* kFolderInvalidName = "Error de Apertura...";
std::string GETFOLDER(const std::string& title, const std::string& startFolder = {},
                      const std::string& invalidName = kFolderInvalidName,
                      std::source_location loc = std::source_location::current());

// The input box: a prompt, a text box (multi-line when asked) holding `value`, and the
// buttons "Aceptar" and "Cancelar". Returns the text on confirm, nullopt on cancel or
// the close box. INPUTBOX returns "" on cancel.
std::optional<std::string> inputBoxEx(const std::string& prompt, const std::string& title,
                                      const std::string& value = {}, bool multiLine = false,
                                      std::source_location loc = std::source_location::current());
std::string INPUTBOX(const std::string& prompt, const std::string& title,
                     const std::string& value = {}, bool multiLine = false,
                     std::source_location loc = std::source_location::current());
// The input box's button captions.
inline constexpr const char* kInputBoxOk = "Aceptar";
inline constexpr const char* kInputBoxCancel = "Cancelar";

// Message boxes (one OK button; owned by the active window).
enum class MsgIcon { Information, Warning, Stop, None };
// Every box runs its modal loop with the caller's frame on the line of the call.
void MSGINFO(const std::string& text, const std::string& title = {},
             std::source_location loc = std::source_location::current());
void MSGSTOP(const std::string& text, const std::string& title = {},
             std::source_location loc = std::source_location::current());
void MSGEXCLAMATION(const std::string& text, const std::string& title = {},
                    std::source_location loc = std::source_location::current());
void MSGBOX(const std::string& text, const std::string& title = {}, MsgIcon icon = MsgIcon::None,
            std::source_location loc = std::source_location::current());
// A yes/no question; true for yes ("Sí"/"No").
bool MSGYESNO(const std::string& text, const std::string& title = {},
              std::source_location loc = std::source_location::current());

struct DialogHooks {
  std::function<std::string(const std::vector<FileFilter>&, const std::string& title,
                            const std::string& startFolder)>
      getFile;
  std::function<std::string(const std::string& title, const std::string& startFolder)> getFolder;
  std::function<std::optional<std::string>(const std::string& prompt, const std::string& title,
                                           const std::string& value, bool multiLine)>
      inputBox;
  // Every message box (MSGINFO, MSGSTOP, ...): text, title, icon.
  std::function<void(const std::string& text, const std::string& title, MsgIcon icon)> message;
  std::function<bool(const std::string& text, const std::string& title)> yesNo;
};
DialogHooks& dialogHooks();

}  // namespace kit
