/*
 * Shows the kit's modal dialogs (file open, folder pick, input box and message boxes), and each
 * entry point first checks the matching member of dialogHooks(). A set hook gives the answer and
 * nothing is shown. Every entry point holds an rt::HoldLine on the caller's source location for
 * the whole call. Without a hook, it takes the owner widget from boxOwner(), runs the dialog with
 * exec(), hides it, then hands the owner, guarded by a QPointer, to giveBackFocus. InputDialog
 * builds either a fixed-geometry one-line box or a laid-out memo box, and FolderDialog refuses a
 * chosen path that is not a directory.
 */
#include "kit/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

#include "kit/window.h"
#include "rt/proc.h"

namespace kit {

// A function-local static, so the hooks are built on first use and every caller reads and writes
// the same set.
DialogHooks& dialogHooks() {
  static DialogHooks h;
  return h;
}

namespace {

QWidget* owner() {
  return boxOwner();
}

// "*.dbf" also matches "X.DBF": file systems here compare names with case.
QString patternsOf(const std::string& patterns) {
  QStringList out;
  // Splits on any run of blanks or semicolons, drops empty pieces, and adds an upper-case copy of
  // each pattern that has lower-case letters. For example "*.dbf;*.ntx" gives "*.dbf *.DBF *.ntx
  // *.NTX", while "*.*" stays single because its upper case is identical.
  for (const QString& p : toQt(patterns).split(QRegularExpression("[ ;]+"), Qt::SkipEmptyParts)) {
    out << p;
    if (p.toUpper() != p) out << p.toUpper();
  }
  return out.join(' ');
}

// Modal box with Ok and Cancel. The constructor picks the one-line or the memo layout, and text()
// reads whichever editor was built, so it must be called while the dialog object still exists.
class InputDialog : public QDialog {
 public:
  InputDialog(const std::string& prompt, const std::string& title, const std::string& value,
              bool multiLine)
      : QDialog(owner()) {
    setWindowTitle(toQt(title));
    // The one-line form sets fixed geometry and returns before any layout is made, which leaves
    // memo_ null; text() relies on that to tell the two forms apart.
    if (!multiLine) {
      oneLine(prompt, value);
      return;
    }
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(toQt(prompt), this);
    layout->addWidget(label);
    memo_ = new QPlainTextEdit(this);
    // Memo texts are Windows texts: their CR LF line breaks show as the box's own, and
    // line breaks come back as CR LF; a text left as it was comes back byte for byte.
    original_ = value;
    memo_->setPlainText(toQt(value).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Taken from the widget after setPlainText rather than from the converted string, so text()
    // compares against exactly what the box reports when nothing was edited.
    shown_ = memo_->toPlainText();
    memo_->setObjectName(QStringLiteral("InputText"));
    layout->addWidget(memo_);
    resize(420, 300);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(toQt(kInputBoxOk), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(toQt(kInputBoxCancel), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("Ok"));
    cancel->setObjectName(QStringLiteral("Cancel"));
    // Unlike the one-line box, Ok is not the default here; the memo takes Enter as a line break.
    ok->setDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
  }
  // The one-line form returns the line edit's text. For the memo, an untouched text returns
  // original_ unchanged, so bare or mixed line breaks survive. An edited one has each line feed
  // turned into CR LF, e.g. "a", line feed, "b" comes back as "a", CR LF, "b".
  std::string text() const {
    if (!memo_) return fromQt(line_->text());
    const QString now = memo_->toPlainText();
    if (now == shown_) return original_;
    return fromQt(QString(now).replace(QChar('\n'), QStringLiteral("\r\n")));
  }

 private:
  // The one-line box "_InputBox": a client area of 350 x 115, the prompt at (10, 7), the
  // text box at (10, 30), the buttons at (120, 67) and (230, 67); centred on the screen.
  void oneLine(const std::string& prompt, const std::string& value) {
    setObjectName(QStringLiteral("_InputBox"));
    setFont(defaultFont());
    auto* label = new QLabel(toQt(prompt), this);
    label->setGeometry(10, 7, 280, 21);
    line_ = new QLineEdit(this);
    line_->setText(toQt(value));
    line_->setObjectName(QStringLiteral("InputText"));
    line_->setGeometry(10, 30, 320, 26);
    auto* ok = new QPushButton(toQt(kInputBoxOk), this);
    auto* cancel = new QPushButton(toQt(kInputBoxCancel), this);
    ok->setObjectName(QStringLiteral("Ok"));
    cancel->setObjectName(QStringLiteral("Cancel"));
    ok->setGeometry(120, 67, 100, 28);
    cancel->setGeometry(230, 67, 100, 28);
    // Default button, so Enter in the line edit confirms.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(350, 115);
    line_->setFocus(Qt::OtherFocusReason);
    // Clearing centred_ arms showEvent to centre this box once; the memo box keeps true and stays
    // where Qt places it.
    centred_ = false;
  }

 protected:
  // Centres by frame geometry, so borders and title bar count. For example, a 1920 x 1080 screen
  // and a 360 x 150 frame give (780, 465). It runs after the base showEvent and only on the first
  // show.
  void showEvent(QShowEvent* e) override {
    QDialog::showEvent(e);
    if (centred_) return;
    centred_ = true;
    // With no primary screen the box is left where Qt put it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect g = screen->geometry();
      const QRect f = frameGeometry();
      move(g.x() + (g.width() - f.width()) / 2, g.y() + (g.height() - f.height()) / 2);
    }
  }

  void keyPressEvent(QKeyEvent* e) override {
    // Ctrl+W confirms, as in the kit's other editors.
    if (e->key() == Qt::Key_W && (e->modifiers() & Qt::ControlModifier)) {
      accept();
      return;
    }
    // Keys other than Ctrl+W get QDialog's handling, such as Escape rejecting.
    QDialog::keyPressEvent(e);
  }

 private:
  // Exactly one of line_ and memo_ is set, depending on the form built.
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  std::string original_;  // the memo text as given
  QString shown_;         // and as the box first showed it
  bool centred_ = true;  // the one-line box centres itself when first shown
};

// Maps the kit's icons to Qt's; None, or any value not listed, falls through to NoIcon.
QMessageBox::Icon qtIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Information:
      return QMessageBox::Information;
    case MsgIcon::Warning:
      return QMessageBox::Warning;
    case MsgIcon::Stop:
      return QMessageBox::Critical;
    case MsgIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

// Builds one filter per FileFilter as "description (patterns)", joined with ";;". For example
// {"Tablas DBF", "*.dbf"} becomes "Tablas DBF (*.dbf *.DBF)". Only an existing file can be picked;
// cancel or an empty selection returns an empty string.
std::string GETFILE(const std::vector<FileFilter>& filters, const std::string& title,
                    const std::string& startFolder, std::source_location loc) {
  const rt::HoldLine hold(loc);
  // The hook is called inside the hold on the caller's line, like the dialog would be.
  if (dialogHooks().getFile) return dialogHooks().getFile(filters, title, startFolder);
  QStringList parts;
  for (const FileFilter& f : filters)
    parts << toQt(f.description) + QStringLiteral(" (") + patternsOf(f.patterns) +
                 QStringLiteral(")");
  // The QPointer turns null if the owner is destroyed while the dialog runs, so giveBackFocus then
  // gets null rather than a dangling pointer.
  QPointer<QWidget> o = owner();
  QFileDialog d(o, toQt(title), toQt(startFolder), parts.join(QStringLiteral(";;")));
  d.setOption(QFileDialog::DontUseNativeDialog);  // Qt's own dialog, which takes the box
  d.setFileMode(QFileDialog::ExistingFile);
  d.setAcceptMode(QFileDialog::AcceptOpen);
  // The read-only check box of the open dialog; its state is not used.
  auto* readOnly = new QCheckBox(toQt(kFileReadOnly), &d);
  readOnly->setObjectName(QStringLiteral("ReadOnly"));
  // Added as a new last row spanning all columns only when the dialog's layout is a QGridLayout;
  // otherwise the box is parented to the dialog but not placed in any layout.
  if (auto* grid = qobject_cast<QGridLayout*>(d.layout()))
    grid->addWidget(readOnly, grid->rowCount(), 0, 1, grid->columnCount());
  QString path;
  // The emptiness check keeps first() from being called on an empty list.
  if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty())
    path = d.selectedFiles().first();
  d.hide();
  giveBackFocus(o);
  return fromQt(path);
}

namespace {

// The folder dialog lists files as well as folders. A picked file, like a typed name
// that is not a folder, gets the invalid-name message in an error box titled like the
// dialog, and the dialog stays open.
class FolderDialog : public QFileDialog {
 public:
  FolderDialog(QWidget* parent, const QString& title, const QString& start, std::string invalid)
      : QFileDialog(parent, title, start), invalid_(std::move(invalid)) {
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
  }

 protected:
  // Only the first selected path is tested with QFileInfo::isDir, so a path that does not exist is
  // refused too. An empty selection goes on to QFileDialog::accept. The error box is parented to
  // this dialog and application-modal.
  void accept() override {
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty() && !QFileInfo(chosen.first()).isDir()) {
      QMessageBox box(QMessageBox::Critical, windowTitle(), toQt(invalid_), QMessageBox::Ok,
                      this);
      box.setObjectName(QStringLiteral("InvalidFolder"));
      box.setWindowModality(Qt::ApplicationModal);
      box.exec();
      return;
    }
    QFileDialog::accept();
  }

 private:
  std::string invalid_;
};

}  // namespace

std::string GETFOLDER(const std::string& title, const std::string& startFolder,
                      const std::string& invalidName, std::source_location loc) {
  const rt::HoldLine hold(loc);
  // The hook receives neither invalidName nor the location.
  if (dialogHooks().getFolder) return dialogHooks().getFolder(title, startFolder);
  QPointer<QWidget> o = owner();
  FolderDialog d(o, toQt(title), toQt(startFolder), invalidName);
  QString dir;
  if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty())
    dir = d.selectedFiles().first();
  d.hide();
  giveBackFocus(o);
  while (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
  return fromQt(dir);
}

std::optional<std::string> inputBoxEx(const std::string& prompt, const std::string& title,
                                      const std::string& value, bool multiLine,
                                      std::source_location loc) {
  const rt::HoldLine hold(loc);
  if (dialogHooks().inputBox) return dialogHooks().inputBox(prompt, title, value, multiLine);
  QPointer<QWidget> o = owner();
  // InputDialog takes its parent from owner() itself; o is kept only to give focus back
  // afterwards.
  InputDialog d(prompt, title, value, multiLine);
  const bool accepted = d.exec() == QDialog::Accepted;
  // Read before hide() and whether or not the box was accepted. On reject the text is dropped, so
  // nullopt keeps cancel apart from a confirmed empty text.
  const std::string text = d.text();
  d.hide();
  giveBackFocus(o);
  if (!accepted) return std::nullopt;
  return text;
}

// Flattens cancel to an empty string, so callers cannot tell cancel from a confirmed empty text;
// inputBoxEx keeps that difference.
std::string INPUTBOX(const std::string& prompt, const std::string& title, const std::string& value,
                     bool multiLine, std::source_location loc) {
  return inputBoxEx(prompt, title, value, multiLine, loc).value_or(std::string());
}

void MSGBOX(const std::string& text, const std::string& title, MsgIcon icon,
            std::source_location loc) {
  const rt::HoldLine hold(loc);
  if (dialogHooks().message) {
    dialogHooks().message(text, title, icon);
    return;
  }
  QPointer<QWidget> o = owner();
  // A single Ok button; the icon comes from qtIcon, so None shows no icon.
  QMessageBox box(qtIcon(icon), toQt(title), toQt(text), QMessageBox::Ok, o);
  box.exec();
  box.hide();
  giveBackFocus(o);
}

void MSGINFO(const std::string& text, const std::string& title, std::source_location loc) {
  MSGBOX(text, title, MsgIcon::Information, loc);
}
// Stop is shown with Qt's Critical icon.
void MSGSTOP(const std::string& text, const std::string& title, std::source_location loc) {
  MSGBOX(text, title, MsgIcon::Stop, loc);
}
void MSGEXCLAMATION(const std::string& text, const std::string& title, std::source_location loc) {
  MSGBOX(text, title, MsgIcon::Warning, loc);
}

// Buttons are added by role rather than as standard buttons, so their captions are the kit's own.
// The answer is true only when the yes button was the one clicked, so No or closing the box gives
// false.
bool MSGYESNO(const std::string& text, const std::string& title, std::source_location loc) {
  const rt::HoldLine hold(loc);
  if (dialogHooks().yesNo) return dialogHooks().yesNo(text, title);
  QPointer<QWidget> o = owner();
  QMessageBox box(QMessageBox::Question, toQt(title), toQt(text), QMessageBox::NoButton, o);
  QPushButton* yes = box.addButton(toQt("S\xED"), QMessageBox::YesRole);
  box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
  box.exec();
  const bool answer = box.clickedButton() == yes;
  box.hide();
  giveBackFocus(o);
  return answer;
}

}  // namespace kit
