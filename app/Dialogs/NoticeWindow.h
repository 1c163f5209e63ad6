// A message with an OK button, for windows that report inside themselves.
#pragma once

#include "app/Dialogs/AdvWindow.h"

namespace gr {

class NoticeWindow : public AdvWindow {
  Q_OBJECT

 public:
  explicit NoticeWindow(const QString& message);

  FmxText* Message() const { return message_; }
  QQuickItem* OkButton() const { return ok_; }

 private:
  FmxText* message_ = nullptr;
  QQuickItem* ok_ = nullptr;
};

}  // namespace gr
