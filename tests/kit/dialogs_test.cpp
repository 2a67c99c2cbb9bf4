// The input box: its Spanish buttons, confirm, cancel and Ctrl+W; message boxes.
#include "kit/dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

#include "kit_test_support.h"

namespace {

// Drives kit dialogs from inside their modal loops. whenOpen and whenBoxShown schedule a
// zero-delay timer before the blocking kit call, and when the timer fires within that call's loop
// it waits up to 2000 ms for a visible dialog or message box, then passes it to the test's lambda.
// openDialog returns the first visible top-level QDialog, message boxes included. The tests check
// the input box's Spanish buttons and results, the contents of message boxes, translation of Qt's
// dialog texts, the keyboard returning to the owner window after each box, and the file and folder
// dialogs' read-only check box and invalid-name message.
QDialog* openDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// Runs `drive` on the dialog once it is open (from inside its modal loop).
void whenOpen(std::function<void(QDialog*)> drive) {
  // Zero delay, so the timer fires only once the caller's blocking call has started its event
  // loop.
  QTimer::singleShot(0, [drive] {
    QDialog* d = nullptr;
    (void)QTest::qWaitFor([&] { return (d = openDialog()) != nullptr; }, 2000);
    if (d) drive(d);
  });
}

// Once a message box shows (over an open dialog), passes it to `read` and closes it.
void whenBoxShown(std::function<void(QMessageBox*)> read) {
  QTimer::singleShot(0, [read] {
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          // Keeps the last visible message box found; a surrounding file dialog is a QDialog but
          // not a QMessageBox, so it is passed over.
          for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible()) box = m;
          return box != nullptr;
        },
        2000);
    // A failed ASSERT returns from this lambda only.
    ASSERT_NE(box, nullptr);
    read(box);
    // Closing the box ends its modal loop, so the key click that raised it returns to the test.
    box->accept();
  });
}

TEST(InputBox, ButtonsConfirmAndCancel) {
  struct Case {
    bool multiLine;
    enum { Ok, Cancel, CtrlW } how;
    std::optional<std::string> result;
  } cases[] = {
      {false, Case::Ok, "abc\xF1"},  // Windows-1252 text comes back as typed
      {false, Case::Cancel, std::nullopt},
      {true, Case::CtrlW, "abc\xF1"},
      {true, Case::Cancel, std::nullopt},
  };
  for (const Case& c : cases) {
    QString captions;
    // Captures c and captions by reference; this is sound because the lambda runs inside
    // inputBoxEx, before the loop iteration ends.
    whenOpen([&](QDialog* d) {
      for (QPushButton* b : d->findChildren<QPushButton*>()) captions += b->text() + "|";
      // InputText is a QLineEdit for one line or a QPlainTextEdit for multiLine, so only one of
      // the two branches below applies.
      QWidget* text = d->findChild<QWidget*>("InputText");
      if (auto* line = qobject_cast<QLineEdit*>(text)) line->setText(QString::fromUtf8("abcñ"));
      if (auto* memo = qobject_cast<QPlainTextEdit*>(text))
        memo->setPlainText(QString::fromUtf8("abcñ"));
      if (c.how == Case::Ok) d->findChild<QPushButton*>("Ok")->click();
      if (c.how == Case::Cancel) d->findChild<QPushButton*>("Cancel")->click();
      // Ctrl+W confirms the memo box and gives the same result as Ok.
      if (c.how == Case::CtrlW) QTest::keyClick(text, Qt::Key_W, Qt::ControlModifier);
    });
    const auto r = kit::inputBoxEx("Texto:", "Filtrar", "x", c.multiLine);
    // A cancel yields nullopt, which is distinct from an empty string.
    EXPECT_EQ(r, c.result) << c.multiLine << " " << c.how;
    // Both kinds of box show Aceptar first and then Cancelar.
    EXPECT_EQ(captions, QString("Aceptar|Cancelar|"));
  }
  whenOpen([](QDialog* d) { d->findChild<QPushButton*>("Cancel")->click(); });
  // INPUTBOX turns a cancel into the empty string, where inputBoxEx gives nullopt.
  EXPECT_EQ(kit::INPUTBOX("Texto:", "Filtrar", "x"), "");
}

TEST(MessageBoxes, TitleTextAndIcon) {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  whenOpen([&](QDialog* d) {
    // MSGINFO's box is found by whenOpen because a QMessageBox is a QDialog.
    auto* box = qobject_cast<QMessageBox*>(d);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    box->accept();
  });
  // The message text comes first and the title second.
  kit::MSGINFO("Falta el nombre de la base de datos", "Aviso");
  EXPECT_EQ(title, QString("Aviso"));
  EXPECT_EQ(text, QString("Falta el nombre de la base de datos"));
  EXPECT_EQ(icon, QMessageBox::Information);
}

}  // namespace

namespace {

TEST(KitLanguage, SpanishTranslatesQtsOwnDialogTexts) {
  // The file and folder dialogs are Qt's; with the kit's language "ES" their texts are
  // Spanish, and "EN" goes back to Qt's English.
  ASSERT_TRUE(kit::SETLANGUAGE("ES"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QString("&Abrir"));
  EXPECT_TRUE(kit::SETLANGUAGE("EN"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QString("&Open"));
  EXPECT_FALSE(kit::SETLANGUAGE("XX"));
}

}  // namespace

namespace {

// Every kind of box hands the keyboard back to the window that owned it when it closes:
// that window is active again and its focused control still has the focus.
TEST(BoxFocus, TheOwnerHasTheKeyboardAgainAfterEveryBox) {
  struct Case {
    const char* kind;
    std::function<void()> open;
  } cases[] = {
      {"input box", [] { kit::INPUTBOX("Filtro:", "Busqueda"); }},
      {"memo input box", [] { kit::INPUTBOX("", "NOTAS", "uno\r\ndos", true); }},
      {"information box", [] { kit::MSGINFO("Aviso", ""); }},
      {"stop box", [] { kit::MSGSTOP("Alto", ""); }},
      {"yes/no box", [] { kit::MSGYESNO("Seguro?", ""); }},
      {"file dialog", [] { kit::GETFILE({{"DBFs", "*.DBF"}}, "Abrir base de datos"); }},
      {"folder dialog", [] { kit::GETFOLDER("Carpeta"); }},
      {"error box, the program going on",
       [] {
         // Lives only for the SHOWERROR call, so the error box's exit does not end the test run.
         kittest::ExitCatcher exit;
         kit::SHOWERROR("Error BASE/1  prueba");
       }},
  };
  kit::WindowSpec def;
  def.name = "Win_F";
  def.width = 400;
  def.height = 300;
  kit::defineWindow(def);
  kit::defineTextBox("Win_F", {.name = "Texto", .x = 10, .y = 10});
  kit::defineTextBox("Win_F", {.name = "Otro", .x = 10, .y = 50});
  ASSERT_TRUE(kittest::showActive("Win_F"));
  kit::Window* w = kit::findWindow("Win_F");
  QWidget* otro = kittest::widgetOf("Win_F", "Otro");
  for (const Case& c : cases) {
    // Focus is put back on Otro before each box, so each case checks its own return and not the
    // previous one's.
    otro->setFocus(Qt::OtherFocusReason);
    // Focus changes arrive through events, so the wait makes sure Otro has the focus before the
    // box opens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == otro; }, 2000));
    bool shown = false;
    whenOpen([&](QDialog* d) {
      shown = true;
      // Escape goes to whatever has the focus inside the box, as a user's key would; shown proves
      // the box appeared at all.
      QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Escape);
    });
    c.open();
    EXPECT_TRUE(shown) << c.kind;
    // Activation is asynchronous, so the test waits for Win_F instead of checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w; }, 2000))
        << c.kind << ": the active window is "
        << (QApplication::activeWindow() ? "another one" : "none");
    EXPECT_EQ(QApplication::focusWidget(), otro) << c.kind;
  }
  // Released here because this plain TEST has no TearDown.
  kittest::releaseAll();
}

}  // namespace

namespace {

TEST(FileDialogs, TheOpenDialogShowsTheReadOnlyCheckBox) {
  bool seen = false;
  whenOpen([&](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(fd, nullptr);
    // Qt's own dialog rather than the platform's, which is why ReadOnly can be found as a child
    // widget.
    EXPECT_TRUE(fd->testOption(QFileDialog::DontUseNativeDialog));
    auto* box = fd->findChild<QCheckBox*>("ReadOnly");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), QString::fromUtf8("Abrir como de sólo lectura"));
    seen = true;
    // Rejecting the dialog makes GETFILE return the empty string.
    fd->reject();
  });
  EXPECT_EQ(kit::GETFILE({{"DBFs", "*.DBF"}}, "Abrir base de datos", QDir::tempPath().toStdString()),
            "");
  EXPECT_TRUE(seen);
}

TEST(FileDialogs, AFolderThatDoesNotExistGetsTheInvalidNameMessage) {
  const QString start = QDir::tempPath();
  QString text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool stayedOpen = false;
  whenOpen([&](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(fd, nullptr);
    auto* name = fd->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    // A name with no matching folder under the temporary directory.
    name->setText("no-existe-esta-carpeta");
    // Scheduled before the Return key, whose handling shows the message box modally.
    whenBoxShown([&](QMessageBox* box) {
      text = box->text();
      title = box->windowTitle();
      icon = box->icon();
    });
    QTest::keyClick(name, Qt::Key_Return);  // the user's Enter on the typed name
    // Checked after the box has closed: the dialog is still showing.
    stayedOpen = fd->isVisible();
    fd->reject();
  });
  // The rejected dialog makes GETFOLDER return empty, and the message box's title is the caption
  // passed here.
  EXPECT_EQ(kit::GETFOLDER("Indique la carpeta", start.toStdString()), "");
  EXPECT_EQ(text, QString("Error de Apertura..."));
  EXPECT_EQ(title, QString("Indique la carpeta"));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_TRUE(stayedOpen);
}

// The folder dialog lists the files of a folder beside its folders. A file picked there
// as a user picks one (its row clicked, then Enter) gets the invalid-name message and
// the dialog stays open; the folder beside it is then taken.
TEST(FileDialogs, TheFolderDialogListsFilesAndRefusesAPickedOne) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // A folder, datos, and an empty file, tabla.dbf, side by side in the temporary directory.
  ASSERT_TRUE(QDir(tmp.path()).mkdir("datos"));
  QFile file(tmp.filePath("tabla.dbf"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  QStringList listed;
  QString refused;
  bool stayedOpen = false;
  whenOpen([&](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(fd, nullptr);
    // The view the user sees: the list or the detail view.
    QAbstractItemView* view = fd->findChild<QListView*>("listView");
    ASSERT_NE(view, nullptr);
    // Only one of the two views is visible, depending on the dialog's view mode.
    if (!view->isVisible()) view = fd->findChild<QTreeView*>("treeView");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->isVisible());
    // Finds a name's row under the view's root, the folder being listed; an invalid index means
    // the name is not listed yet.
    const auto row = [view](const QString& name) {
      const QModelIndex root = view->rootIndex();
      for (int r = 0; r < view->model()->rowCount(root); ++r)
        if (view->model()->index(r, 0, root).data().toString() == name)
          return view->model()->index(r, 0, root);
      return QModelIndex();
    };
    // The rows come in from a file-system model that reads the folder meanwhile.
    (void)QTest::qWaitFor(
        [&] {
          return row("tabla.dbf").isValid() && row("datos").isValid() &&
                 view->visualRect(row("tabla.dbf")).isValid();
        },
        2000);
    for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
      listed << view->model()->index(r, 0, view->rootIndex()).data().toString();
    // If the file never appeared, the dialog is closed and the expectations on listed report which
    // names were there.
    if (!row("tabla.dbf").isValid()) {
      fd->reject();
      return;
    }
    whenBoxShown([&](QMessageBox* box) { refused = box->text(); });
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(row("tabla.dbf")).center());
    // Enter on the selected file raises the message box while the dialog stays open.
    QTest::keyClick(view, Qt::Key_Return);
    stayedOpen = fd->isVisible();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(row("datos")).center());
    auto* buttons = fd->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    // Open with datos selected returns that folder's full path.
    QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
  });
  EXPECT_EQ(kit::GETFOLDER("Indique la carpeta", tmp.path().toStdString()),
            tmp.filePath("datos").toStdString());
  EXPECT_TRUE(listed.contains("tabla.dbf")) << listed.join(", ").toStdString();
  EXPECT_TRUE(listed.contains("datos")) << listed.join(", ").toStdString();
  EXPECT_EQ(refused, QString("Error de Apertura..."));
  EXPECT_TRUE(stayedOpen);
}

}  // namespace
