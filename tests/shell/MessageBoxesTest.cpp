/*
 * Opens the real message boxes and checks what they hold while they are up. Each test passes a
 * call that shows a box to readBack, which queues a callback first and then makes the call. The
 * callback runs in the box's own event loop, copies its properties into a SeenBox and clicks OK,
 * so the blocked call returns and the test can compare the copy.
 */
#include "shell/MessageBoxes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace shell {
namespace {

// Qt allows one QApplication per process, so the first call builds it and later calls share it. It
// keeps references to argc and argv, which therefore must be static too.
QApplication& application() {
  static int argc = 1;
  static char name[] = "MessageBoxesTest";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

struct SeenBox {
  // Stays false when no message box was the active modal widget; the tests assert it first, as the
  // other fields then hold only defaults.
  bool seen = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QString detailedText;
  bool detailsButton = false;  // a "Show Details..." button
};

// Shows a box through `show` and reads it back while it is up, then
// closes it with its OK button.
template <typename Show>
SeenBox readBack(Show show) {
  application();
  SeenBox seen;
  // Queued before show(), which does not return until the box closes.
  QTimer::singleShot(0, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen.seen = true;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    seen.detailedText = box->detailedText();
    // The details button is not among standardButtons(), so it is looked for by its English label,
    // which Qt uses while no translator is installed.
    for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
      seen.detailsButton = seen.detailsButton || button->text().startsWith("Show Details");
    // Comes last: the click closes the box, so everything must have been copied by then.
    box->button(QMessageBox::Ok)->click();
  });
  show();
  return seen;
}

TEST(MessageBoxesTest, ErrorBoxShowsTheMessageWithItsFullStop) {
  const MessageBoxes boxes = standardMessageBoxes("Ajustecupons");
  struct Case {
    const char* message;
    const char* shown;
  } const cases[] = {
      {"Database Confeccao: no such folder", "Database Confeccao: no such folder."},
      {"Ocorreu um problema | N_Cupom = ", "Ocorreu um problema | N_Cupom = "},
      {"<b>not markup</b>", "<b>not markup</b>."},
  };
  for (const Case& c : cases) {
    SeenBox box = readBack([&] { boxes.error(c.message, ""); });
    ASSERT_TRUE(box.seen) << c.message;
    EXPECT_EQ(box.title, "Ajustecupons") << c.message;
    EXPECT_EQ(box.text, QString::fromUtf8(c.shown)) << c.message;
    EXPECT_EQ(box.icon, QMessageBox::Critical) << c.message;
    EXPECT_EQ(box.buttons, QMessageBox::Ok) << c.message;
  }
}

TEST(MessageBoxesTest, DetailsGoBehindShowDetailsAndLeaveTheTextAlone) {
  const MessageBoxes boxes = standardMessageBoxes("Ajustecupons");
  const std::string message =
      "Ocorreu um problema na importação dos dados! Informe a mensagem de erro à Zelqora "
      "Sistemas: 'T18' is not a valid floating point value | N_Cupom = 000042";
  const std::string details =
      "table Cad_Produtos, column ALIQUOTA\nvalue read: 'T18'";
  struct Case {
    const char* name;
    std::string details;
  } const cases[] = {{"with details", details}, {"without details", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeenBox box = readBack([&] { boxes.error(message, c.details); });
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.text, QString::fromStdString(message + "."));
    EXPECT_EQ(box.detailedText, QString::fromStdString(c.details));
    // Qt adds the button only for non-empty detailed text.
    EXPECT_EQ(box.detailsButton, !c.details.empty());
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
  }
}

// The text ends in 'o', which the error box would have followed with a full stop.
TEST(MessageBoxesTest, PlainBoxHasNoIconAndOneOkButton) {
  const MessageBoxes boxes = standardMessageBoxes("Programa");
  SeenBox box = readBack([&] { boxes.plain("Processo realizado com sucesso"); });
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.title, "Programa");
  EXPECT_EQ(box.text, "Processo realizado com sucesso");  // no "." added
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  EXPECT_EQ(box.buttons, QMessageBox::Ok);
}

}  // namespace
}  // namespace shell
