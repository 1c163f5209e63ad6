/*
 * Opens the real message box through SystemLocale::Confirm and answers it without a user. Confirm
 * does not return until the box is finished, so each test first hands WhenShown an action and only
 * then calls Confirm; the action runs from a timer inside that wait, reads what the box shows and
 * ends it. The expectations on the values read come after Confirm has returned.
 */
#include "app/MessageBox.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include "app/SystemLocale.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

QQuickWindow* OpenBox() {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->objectName() == QStringLiteral("MessageBox") && window->isVisible())
      return qobject_cast<QQuickWindow*>(window);
  return nullptr;
}

// Calls act on the box once it is on screen, from inside Confirm's wait.
void WhenShown(std::function<void(QQuickWindow*)> act) {
  // The poll holds itself only weakly; the pending timer keeps it alive.
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [weak = std::weak_ptr(poll), act] {
    // The strong reference moves into the next timer's lambda, so the function lives exactly as
    // long as a poll is pending. Once the box is found no timer is set, so act runs once.
    auto self = weak.lock();
    if (!self) return;
    if (QQuickWindow* box = OpenBox()) act(box);
    else QTimer::singleShot(10, [self] { (*self)(); });
  };
  QTimer::singleShot(0, [poll] { (*poll)(); });
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = std::make_unique<QQuickWindow>();
    owner_->setGeometry(100, 120, 600, 400);
    owner_->show();
    ASSERT_TRUE(testing::WaitFor([&] { return owner_->isExposed(); }));
  }
  std::unique_ptr<QQuickWindow> owner_;
};

TEST_F(MessageBoxTest, QuestionIsCentredOverItsOwnerAndAnswered) {
  QString title, message;
  QPoint centreOffset;
  bool modal = false;
  WhenShown([&](QQuickWindow* box) {
    title = box->title();
    message = box->property("message").toString();
    QRect owner = owner_->frameGeometry();
    centreOffset = box->geometry().center() - owner.center();
    modal = box->modality() == Qt::WindowModal && box->transientParent() == owner_.get();
    QMetaObject::invokeMethod(box, "answer", Q_ARG(QVariant, false));
  });
  EXPECT_FALSE(SystemLocale::Confirm(owner_.get(), "Delete the brush?", true));
  EXPECT_EQ(title.toStdString(), SystemLocale::ConfirmCaption(true, SystemLocale::Language()));
  EXPECT_EQ(message, QStringLiteral("Delete the brush?"));
  // QRect::center() works in whole pixels, so two centres may differ by one: x from 100 to 699
  // gives 399, not 399.5.
  EXPECT_LE(std::abs(centreOffset.x()), 1);
  EXPECT_LE(std::abs(centreOffset.y()), 1);
  EXPECT_TRUE(modal);

  WhenShown([](QQuickWindow* box) { QMetaObject::invokeMethod(box, "answer", Q_ARG(QVariant, true)); });
  EXPECT_TRUE(SystemLocale::Confirm(owner_.get(), "Delete the brush?", true));
}

TEST_F(MessageBoxTest, PlainMessageClosedCountsAsOk) {
  QString title;
  // Starts as true so that the test fails if the action never ran.
  bool noButton = true;
  WhenShown([&](QQuickWindow* box) {
    title = box->title();
    QObject* no = box->findChild<QObject*>(QStringLiteral("NoButton"));
    noButton = no && no->property("visible").toBool();
    box->close();
  });
  EXPECT_TRUE(SystemLocale::Confirm(owner_.get(), "Saved.", false));
  EXPECT_EQ(title, QStringLiteral("Grisaillerie"));
  EXPECT_FALSE(noButton);
  EXPECT_EQ(OpenBox(), nullptr);
}

}  // namespace
}  // namespace gr
