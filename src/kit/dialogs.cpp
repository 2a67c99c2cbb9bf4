#include "kit/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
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

namespace kit {

DialogHooks& dialogHooks() {
  static DialogHooks h;
  return h;
}

namespace {

QWidget* owner() {
  return QApplication::activeWindow();
}

// "*.dbf" also matches "X.DBF": file systems here compare names with case.
QString patternsOf(const std::string& patterns) {
  QStringList out;
  for (const QString& p : toQt(patterns).split(QRegularExpression("[ ;]+"), Qt::SkipEmptyParts)) {
    out << p;
    if (p.toUpper() != p) out << p.toUpper();
  }
  return out.join(' ');
}

class InputDialog : public QDialog {
 public:
  InputDialog(const std::string& prompt, const std::string& title, const std::string& value,
              bool multiLine)
      : QDialog(owner()) {
    setWindowTitle(toQt(title));
    if (!multiLine) {
      oneLine(prompt, value);
      return;
    }
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(toQt(prompt), this);
    layout->addWidget(label);
    memo_ = new QPlainTextEdit(this);
    memo_->setPlainText(toQt(value));
    memo_->setObjectName(QStringLiteral("InputText"));
    layout->addWidget(memo_);
    resize(420, 300);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(toQt(kInputBoxOk), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(toQt(kInputBoxCancel), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("Ok"));
    cancel->setObjectName(QStringLiteral("Cancel"));
    ok->setDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
  }
  std::string text() const { return fromQt(memo_ ? memo_->toPlainText() : line_->text()); }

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
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(350, 115);
    line_->setFocus(Qt::OtherFocusReason);
    centred_ = false;
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QDialog::showEvent(e);
    if (centred_) return;
    centred_ = true;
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
    QDialog::keyPressEvent(e);
  }

 private:
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  bool centred_ = true;  // the one-line box centres itself when first shown
};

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

// Makes the window that owned a closed dialog active again; without a window manager
// nothing else hands the keyboard back to it.
static void giveBackFocus(QWidget* o) {
  if (!o || !o->isVisible()) return;
  o->raise();
  o->activateWindow();
}

std::string GETFILE(const std::vector<FileFilter>& filters, const std::string& title,
                    const std::string& startFolder) {
  if (dialogHooks().getFile) return dialogHooks().getFile(filters, title, startFolder);
  QStringList parts;
  for (const FileFilter& f : filters)
    parts << toQt(f.description) + QStringLiteral(" (") + patternsOf(f.patterns) +
                 QStringLiteral(")");
  QPointer<QWidget> o = owner();
  const QString path = QFileDialog::getOpenFileName(o, toQt(title), toQt(startFolder),
                                                    parts.join(QStringLiteral(";;")));
  giveBackFocus(o);
  return fromQt(path);
}

std::string GETFOLDER(const std::string& title, const std::string& startFolder) {
  if (dialogHooks().getFolder) return dialogHooks().getFolder(title, startFolder);
  QPointer<QWidget> o = owner();
  QString dir = QFileDialog::getExistingDirectory(o, toQt(title), toQt(startFolder));
  giveBackFocus(o);
  while (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
  return fromQt(dir);
}

std::optional<std::string> inputBoxEx(const std::string& prompt, const std::string& title,
                                      const std::string& value, bool multiLine) {
  if (dialogHooks().inputBox) return dialogHooks().inputBox(prompt, title, value, multiLine);
  InputDialog d(prompt, title, value, multiLine);
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  return d.text();
}

std::string INPUTBOX(const std::string& prompt, const std::string& title, const std::string& value,
                     bool multiLine) {
  return inputBoxEx(prompt, title, value, multiLine).value_or(std::string());
}

void MSGBOX(const std::string& text, const std::string& title, MsgIcon icon) {
  if (dialogHooks().message) {
    dialogHooks().message(text, title, icon);
    return;
  }
  QMessageBox box(qtIcon(icon), toQt(title), toQt(text), QMessageBox::Ok, owner());
  box.exec();
}

void MSGINFO(const std::string& text, const std::string& title) {
  MSGBOX(text, title, MsgIcon::Information);
}
void MSGSTOP(const std::string& text, const std::string& title) {
  MSGBOX(text, title, MsgIcon::Stop);
}
void MSGEXCLAMATION(const std::string& text, const std::string& title) {
  MSGBOX(text, title, MsgIcon::Warning);
}

bool MSGYESNO(const std::string& text, const std::string& title) {
  if (dialogHooks().yesNo) return dialogHooks().yesNo(text, title);
  QMessageBox box(QMessageBox::Question, toQt(title), toQt(text), QMessageBox::NoButton, owner());
  QPushButton* yes = box.addButton(toQt("S\xED"), QMessageBox::YesRole);
  box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
  box.exec();
  return box.clickedButton() == yes;
}

}  // namespace kit
