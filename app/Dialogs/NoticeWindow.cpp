/*
 * Builds a message dialog whose height follows its text: the message is measured first, and the
 * button and window height are placed from that.
 */
#include "app/Dialogs/NoticeWindow.h"

#include "app/Controls/FmxText.h"

namespace gr {

NoticeWindow::NoticeWindow(const QString& message) : AdvWindow(QStringLiteral("Grisaillerie"), 460) {
  message_ = AddText(message, 24, 60, 412);
  const double h = TextHeight(message_);
  ok_ = AddButton(QStringLiteral("OK"), 316, 60 + h + 20, 120, true, [this] { Close(true); }, 34);
  ok_->setObjectName(QStringLiteral("NoticeOk"));
  DefaultButton = ok_;
  SetHeight(60 + h + 20 + 34 + 24);
}

}  // namespace gr
