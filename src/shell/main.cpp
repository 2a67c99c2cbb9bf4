#include "shell/main.h"

#include "kit/app.h"
#include "kit/controls.h"
#include "rt/proc.h"
#include "rt/settings.h"
#include "rt/vars.h"
#include "shell/entries.h"

namespace shell {

void startDesigner() {
  rt::Proc frame("(b)MAIN");
  if (kit::isWindowDefined("Win_2")) {
    kit::bringToFront("Win_2");
    return;
  }
  designer::NUEVADBF();
}

void startEditor() {
  rt::Proc frame("(b)MAIN");
  if (kit::isWindowDefined("Win_2")) {
    kit::bringToFront("Win_2");
    return;
  }
  editor::EDITARDBF();
}

// Runs inside MAIN's frame: the procedure lines of an error here name MAIN once, at the
// line of the definition that failed.
void defineMainWindow() {
  kit::WindowSpec win;
  win.name = "Win_1";
  win.caption = kCaption;
  win.x = 0;
  win.y = 0;
  win.width = 1024;
  win.height = 768;
  win.kind = kit::WindowKind::Main;
  win.icon = "BASE";
  win.onInit = [] {};  // the start hook does nothing
  kit::defineWindow(win);

  kit::ToolBarSpec bar;
  bar.name = "ToolBar_1";
  bar.buttonWidth = 140;
  bar.buttonHeight = 140;  // images take 72 %: 100 x 100
  bar.flat = true;
  bar.border = true;
  bar.buttons = {
      {"Button_1", "CREAR", "", [] { startDesigner(); },
       "Crear o modificar una nueva base de datos"},
      {"Button_10", "EDITAR", "", [] { startEditor(); }, "Editar base de datos"},
      {"Button_80", "SALIR", "", [] { kit::RELEASEALLWINDOWS(); }, "Salir"},
  };
  kit::defineToolBar("Win_1", bar);

  kit::ImageSpec logo;
  logo.name = "Imagen_3";
  logo.x = 362;
  logo.y = 234;
  logo.width = 300;
  logo.height = 300;
  logo.picture = "ZQLOGO";
  logo.action = [] {};  // a click on the logo does nothing
  logo.stretch = false;
  logo.transparent = true;
  kit::defineImage("Win_1", logo);

  kit::LabelSpec web;
  web.name = "cWeb";
  web.x = 10;
  web.y = 665;
  web.text = kWebAddress;
  web.font = {"Tahoma", 14, /*bold*/ true, false, /*underline*/ true, false};
  web.fontColor = kit::Rgb{0, 0, 255};
  web.autoSize = true;
  web.handCursor = true;
  web.action = [] { kit::openUrl(kWebAddress); };
  kit::defineLabel("Win_1", web);

  kit::StatusBarSpec status;
  status.items = {
      {kit::StatusItemSpec::Text, std::string(kCredit) + " <" + kEmail + ">", 0, ""},
      {kit::StatusItemSpec::Clock, "", 70, "Clock"},
      {kit::StatusItemSpec::Date, "", kit::statusDateWidth(rt::settings().dateFormat), ""},
  };
  kit::defineStatusBar("Win_1", status);
}

void MAIN(const std::string& firstArgument) {
  rt::Proc frame("MAIN");
  rt::applyStartupSettings();
  kit::SETLANGUAGE(rt::settings().kitLanguage);
  rt::publicVar("CARCHIVO", firstArgument);
  defineMainWindow();
  kit::doMethod("Win_1", "", "Center");
  kit::activateWindow("Win_1");
  // The main window's loop ends only with the process; should it ever return, the
  // program ends the way the exit button ends it.
  kit::RELEASEALLWINDOWS();
}

}  // namespace shell
