// Windows and controls by name: definition, lookup without letter case, the fatal
// usage errors, activation with a nested loop, modal owners and release.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/db.h"
#include "kit/error_box.h"
#include "kit_test_support.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  // Every window a test leaves is released, so its names are free for the next test.
  void TearDown() override { kittest::releaseAll(); }

  // Builds a 400x300 spec whose caption equals its name; PropertiesAndMethodsIgnoreLetterCase
  // reads both back.
  static kit::WindowSpec def(const std::string& name,
                              kit::WindowKind kind = kit::WindowKind::Standard) {
    kit::WindowSpec s;
    s.name = name;
    s.caption = name;
    s.width = 400;
    s.height = 300;
    s.kind = kind;
    return s;
  }
};

TEST_F(Registry, SecondWindowOfANameIsAUsageErrorUntilReleased) {
  ASSERT_NE(kit::defineWindow(def("Win_2")), nullptr);
  try {
    // main's usage hook throws kit::UsageError, so a second name that differs only in case ends
    // the call here and leaves one window registered.
    kit::defineWindow(def("WIN_2"));  // names compare without letter case
    FAIL() << "no usage error";
  } catch (const kit::UsageError& e) {
    EXPECT_EQ(std::string(e.what()), "Window: WIN_2 already defined. Program Terminated");
  }
  EXPECT_EQ(kit::windowNames().size(), 1u);
  // Release also ignores case, and the name can be defined again right after.
  kit::releaseWindow("win_2");
  EXPECT_FALSE(kit::isWindowDefined("Win_2"));
  EXPECT_NE(kit::defineWindow(def("Win_2")), nullptr);  // free again at once
}

TEST_F(Registry, UnknownNamesAreUsageErrors) {
  kit::defineWindow(def("Win_2"));
  kit::defineTextBox("Win_2", {.name = "Control_1"});
  struct Case {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[] { kit::getProperty("Win_9", "Control_1", "Value"); },
       "Window: Win_9 is not defined. Program terminated"},
      {[] { kit::getProperty("Win_2", "Nada", "Value"); },
       "Control: Nada Of Win_2 Not defined. Program Terminated"},
      {[] { kit::setProperty("Win_2", "Nada", "Value", "x"); },
       "Control: Nada Of Win_2 Not defined. Program Terminated"},
      {[] { kit::doMethod("Win_2", "Nada", "SetFocus"); },
       "Control: Nada Of Win_2 Not defined. Program Terminated"},
      {[] { kit::getProperty("Win_2", "Control_1", "Colour"); },
       "Control: Control_1 Of Win_2 : Property Colour not supported. Program Terminated"},
      {[] { kit::doMethod("Win_2", "Control_1", "Explode"); },
       "Control: Control_1 Of Win_2 : Method Explode not supported. Program Terminated"},
      {[] { kit::setProperty("Win_2", "Control_1", "Value", 5); },
       "Control: Control_1 Of Win_2 : Property VALUE : Wrong value type. Program Terminated"},
      {[] { kit::doMethod("Win_2", "", "Fly"); },
       "Window: Win_2 : Method Fly not supported. Program Terminated"},
      {[] { kit::defineTextBox("Win_2", {.name = "CONTROL_1"}); },
       "Control: CONTROL_1 Of Win_2 Already defined. Program Terminated"},
      {[] { kit::activateWindow("Nowhere"); },
       "Window: Nowhere is not defined. Program terminated"},
  };
  // ADD_FAILURE, not FAIL, so one case that does not throw still lets the loop check the rest;
  // messages must match exactly, including "terminated" in lower case for unknown windows.
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no usage error for: " << c.message;
    } catch (const kit::UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(Registry, PropertiesAndMethodsIgnoreLetterCase) {
  kit::defineWindow(def("Win_2"));
  kit::defineTextBox("Win_2", {.name = "NOMBRE", .maxLength = 8});
  // maxLength limits only typing; a value set in code keeps all twelve characters.
  kit::setProperty("WIN_2", "nombre", "VALUE", "CLIENTES.DBF");  // longer than typing allows
  EXPECT_EQ(kit::getProperty("win_2", "Nombre", "value").text(), "CLIENTES.DBF");
  kit::setProperty("Win_2", "NOMBRE", "Enabled", false);
  EXPECT_FALSE(kit::getProperty("Win_2", "NOMBRE", "ENABLED").logical());
  EXPECT_EQ(kit::getProperty("Win_2", "", "Width").integer(), 400);
  EXPECT_EQ(kit::getProperty("Win_2", "", "Title").text(), "Win_2");
}

TEST_F(Registry, ActivationRunsStartOnceAndReturnsWhenReleased) {
  int starts = 0, releases = 0;
  kit::WindowSpec s = def("Win_2");
  s.onInit = [&] {
    ++starts;
    EXPECT_TRUE(kit::findWindow("Win_2")->isVisible());
  };
  s.onRelease = [&] { ++releases; };  // the window is gone before the counters
  kit::defineWindow(s);
  bool sawLoop = false;
  // The release is queued on a timer, so it runs only inside the nested loop that activateWindow
  // starts.
  kittest::later([&] {
    sawLoop = true;
    kit::doMethod("Win_2", "", "Release");
  });
  kit::activateWindow("Win_2");  // returns only after the release
  EXPECT_TRUE(sawLoop);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(releases, 1);
  EXPECT_FALSE(kit::isWindowDefined("Win_2"));
}

TEST_F(Registry, CloseBoxReleasesAStandardWindow) {
  int releases = 0;
  kit::WindowSpec s = def("Win_2");
  s.onRelease = [&] { ++releases; };
  kit::defineWindow(s);
  // Closing a Standard window with its close box releases it and ends its activation.
  kittest::later([] { kit::findWindow("Win_2")->close(); });
  kit::activateWindow("Win_2");
  EXPECT_EQ(releases, 1);
  EXPECT_FALSE(kit::isWindowDefined("Win_2"));
}

TEST_F(Registry, ModalWindowDisablesItsOwnerWhileOpen) {
  kit::defineWindow(def("Win_1", kit::WindowKind::Main));
  ASSERT_TRUE(kittest::showActive("Win_1"));
  kit::WindowSpec m = def("Win_2", kit::WindowKind::Modal);
  m.owner = "Win_1";
  kit::defineWindow(m);
  bool ownerEnabledInside = true;
  // Read while the modal loop runs: the owner is disabled then, and enabled again once the modal
  // window is released.
  kittest::later([&] {
    ownerEnabledInside = kit::getProperty("Win_1", "", "Enabled").logical();
    kit::releaseWindow("Win_2");
  });
  kit::activateWindow("Win_2");
  EXPECT_FALSE(ownerEnabledInside);
  EXPECT_TRUE(kit::getProperty("Win_1", "", "Enabled").logical());
}

TEST_F(Registry, NestedLoopsReturnInnermostFirst) {
  std::vector<std::string> order;
  kit::defineWindow(def("A"));
  // B is defined and activated from inside A's loop; B's loop must return before A is released and
  // A's loop returns.
  kittest::later([&] {
    kit::defineWindow(def("B"));
    kittest::later([&] { kit::releaseWindow("B"); });
    kit::activateWindow("B");
    order.push_back("B returned");
    kit::releaseWindow("A");
  });
  kit::activateWindow("A");
  order.push_back("A returned");
  EXPECT_EQ(order, (std::vector<std::string>{"B returned", "A returned"}));
}

TEST_F(Registry, ExitSequenceRunsReleaseActionsInDefinitionOrderAndExitsZero) {
  // Shared and captured by value, so the vector stays alive as long as the windows that hold these
  // actions, which outlive the test body until TearDown.
  auto ran = std::make_shared<std::vector<std::string>>();
  for (const char* n : {"Win_1", "Win_2", "Win_3"}) {
    kit::WindowSpec s =
        def(n, std::string(n) == "Win_1" ? kit::WindowKind::Main : kit::WindowKind::Standard);
    s.onRelease = [ran, n] { ran->push_back(n); };
    kit::defineWindow(s);
  }
  // The caught exit returns, so RELEASEALLWINDOWS comes back here; the windows stay registered
  // until TearDown releases them.
  kittest::ExitCatcher exit;
  kit::RELEASEALLWINDOWS();
  EXPECT_EQ(*ran, (std::vector<std::string>{"Win_1", "Win_2", "Win_3"}));
  EXPECT_EQ(exit.calls, 1);
  EXPECT_EQ(exit.code, 0);
  // No window is destroyed one by one.
  EXPECT_EQ(kit::windowNames().size(), 3u);
}

TEST_F(Registry, ExitSequenceClosesTheTablesAfterTheReleaseActions) {
  // Release actions still see the open table; by the exit it is closed and the record
  // changed without a commit is in the table file.
  namespace fs = std::filesystem;
  // This fixture does not change the current directory, so the table goes to its own temporary
  // directory named with the process id.
  const fs::path dir = fs::temp_directory_path() / ("kelvo-exit-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string table = (dir / "T.dbf").string();
  ASSERT_TRUE(engine::DBCREATE(table, {{"NOMBRE", "C", 10, 0}}));
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", table));
  ASSERT_TRUE(engine::DBAPPEND());
  engine::FIELDPUT(1, std::string("PEPE"));
  kit::WindowSpec s = def("Win_1", kit::WindowKind::Main);
  bool usedAtRelease = false;
  s.onRelease = [&] { usedAtRelease = engine::USED(); };
  kit::defineWindow(s);
  bool usedAtExit = true;
  std::string fileAtExit;
  // The exit hook is replaced directly so the table file can be read at the exit moment; the
  // previous hook is restored right after.
  const kit::ExitHook previous = kit::setExitHook([&](int) {
    usedAtExit = engine::USED();
    std::ifstream in(table, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    fileAtExit = ss.str();
  });
  kit::RELEASEALLWINDOWS();
  kit::setExitHook(previous);
  // Closes whatever is still open before the directory is removed.
  engine::DBCLOSEALL();
  fs::remove_all(dir);
  EXPECT_TRUE(usedAtRelease);
  EXPECT_FALSE(usedAtExit);
  ASSERT_GE(fileAtExit.size(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(fileAtExit[4]), 1u);  // record count
  EXPECT_NE(fileAtExit.find("PEPE      "), std::string::npos);
}

TEST_F(Registry, ClosingTheMainWindowRunsTheExitSequence) {
  kit::defineWindow(def("Win_1", kit::WindowKind::Main));
  kittest::ExitCatcher exit;
  // Closing the Main window runs the whole exit sequence, with exit code 0.
  kit::findWindow("Win_1")->close();
  EXPECT_EQ(exit.calls, 1);
  EXPECT_EQ(exit.code, 0);
}

}  // namespace
