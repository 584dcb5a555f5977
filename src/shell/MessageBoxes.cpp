#include "shell/MessageBoxes.h"

#include <QMessageBox>
#include <QString>

#include "shell/ErrorText.h"

namespace shell {

namespace {

// Without a parent the box is centred on the screen, which is where the
// program's boxes belong; the error at start-up comes before the window is
// shown anyway.
void showBox(QMessageBox::Icon icon, const std::string& title,
             const std::string& text, const std::string& details = {}) {
  QMessageBox box(icon, QString::fromStdString(title),
                  QString::fromStdString(text), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  if (!details.empty()) box.setDetailedText(QString::fromStdString(details));
  box.exec();
}

}  // namespace

MessageBoxes standardMessageBoxes(const std::string& applicationTitle) {
  MessageBoxes boxes;
  boxes.error = [applicationTitle](const std::string& message,
                                   const std::string& details) {
    showBox(QMessageBox::Critical, applicationTitle, errorDisplayText(message),
            details);
  };
  boxes.plain = [applicationTitle](const std::string& text) {
    showBox(QMessageBox::NoIcon, applicationTitle, text);
  };
  return boxes;
}

}  // namespace shell
