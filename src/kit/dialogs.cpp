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
#include <QPushButton>
#include <QRegularExpression>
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
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(toQt(prompt), this);
    layout->addWidget(label);
    if (multiLine) {
      memo_ = new QPlainTextEdit(this);
      memo_->setPlainText(toQt(value));
      memo_->setObjectName(QStringLiteral("InputText"));
      layout->addWidget(memo_);
      resize(420, 300);
    } else {
      line_ = new QLineEdit(this);
      line_->setText(toQt(value));
      line_->setObjectName(QStringLiteral("InputText"));
      layout->addWidget(line_);
    }
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(toQt(kInputBoxOk), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(toQt(kInputBoxCancel), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("Ok"));
    cancel->setObjectName(QStringLiteral("Cancel"));
    ok->setDefault(!multiLine);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
  }
  std::string text() const { return fromQt(memo_ ? memo_->toPlainText() : line_->text()); }

 protected:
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

std::string GETFILE(const std::vector<FileFilter>& filters, const std::string& title,
                    const std::string& startFolder) {
  if (dialogHooks().getFile) return dialogHooks().getFile(filters, title, startFolder);
  QStringList parts;
  for (const FileFilter& f : filters)
    parts << toQt(f.description) + QStringLiteral(" (") + patternsOf(f.patterns) +
                 QStringLiteral(")");
  const QString path = QFileDialog::getOpenFileName(owner(), toQt(title), toQt(startFolder),
                                                    parts.join(QStringLiteral(";;")));
  return fromQt(path);
}

std::string GETFOLDER(const std::string& title, const std::string& startFolder) {
  if (dialogHooks().getFolder) return dialogHooks().getFolder(title, startFolder);
  QString dir = QFileDialog::getExistingDirectory(owner(), toQt(title), toQt(startFolder));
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
