// The application shell: start-up settings, the current-table path and the main window.
#pragma once

#include <string>

namespace shell {

// Fixed texts of the build.
inline constexpr const char* kWebAddress = "https://www.zulksoftware.example/kelvo";
inline constexpr const char* kCredit = "Dise\xF1o: ZULK SoftWare Estudio";  // Windows-1252
inline constexpr const char* kEmail = "kelvo@zulksoftware.example";
inline constexpr const char* kCaption = "ZULK SoftWare - Kelvo VER 2.01 - Velmora";

// The entry procedure: applies the start-up settings, creates CARCHIVO from the first
// argument, defines, centres and activates "Win_1". It never returns: the program ends
// in the exit sequence or in the error handler.
void MAIN(const std::string& firstArgument);

// Defines "Win_1" with its toolbar, logo, web link and status bar (hidden, at 0, 0).
// MAIN calls it after the settings, inside its own procedure frame; tests call it to
// look at the window.
void defineMainWindow();

// The toolbar actions of "Button_1" and "Button_10". While a "Win_2" is open (the
// table designer; the record editor's window disables the main window) the open
// window is brought to the front instead of a second "Win_2" being defined.
void startDesigner();
void startEditor();

}  // namespace shell
