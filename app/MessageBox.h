// The program's one message box, shown window-modal and centred over its
// owner: a plain message (ask false) or a yes/no question (ask true).
#pragma once

#include <string>

class QQmlEngine;
class QWindow;

namespace gr::SystemLocale {

// Shows the box and waits (the UI keeps running meanwhile) until it is
// answered; true for OK or Yes. Without an owner the box is centred on the
// primary screen. UI thread only, one box at a time.
bool Confirm(QWindow* owner, const std::string& text, bool ask);

// The engine that builds boxes without an owner made by QML.
void SetMessageBoxEngine(QQmlEngine* engine);

}  // namespace gr::SystemLocale
