/*
 * Lays out the offer and walks it through its states: waiting, downloading, then installed, failed
 * or closed. downloading_ is the gate: Download sets it, Finished clears it, and while it is set
 * Close only asks for cancellation. The download function may report from any thread, so its calls
 * are queued to the UI thread before they touch an item. A failure brings the first layout back
 * for another try, while a cancelled download closes the dialog once its end has been reported.
 */
#include "app/Dialogs/AddonWindow.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <stdexcept>

#include "app/Controls/FmxText.h"
#include "app/Lang.h"
#include "app/LangControls.h"
#include "app/Trace.h"
#include "core/image/Numerics.h"

namespace gr {

QString AddonWindow::MessageText(const std::string& message, int sizeMB) {
  // The first letter is left out of the match so that "Add-on" and "add-on" both get the
  // non-breaking hyphen, and the replacement runs last so that it sees the formatted text.
  QString text = QString::fromStdString(Lang::Format(message, {sizeMB}));
  text.replace(QStringLiteral("dd-on"), QStringLiteral("dd\u2011on"));
  return text;
}

AddonWindow::AddonWindow(const QString& title, const std::string& message, int sizeMB, Fetch fetch)
    : AdvWindow(title, 460), fetch_(std::move(fetch)), sizeMB_(sizeMB) {
  FmxText* text = AddText(MessageText(message, sizeMB), 24, 60, 412);
  const double y1 = 60 + TextHeight(text) + 16;
  track_ = MakeItem(
      "Rectangle { width: 412; height: 8; radius: 4; color: Theme.GrTrack; visible: false; enabled: false\n"
      "  Rectangle { objectName: \"AddonFill\"; width: 0; height: parent.height; radius: 4; color: Theme.GrAccent } }",
      nullptr);
  track_->setObjectName(QStringLiteral("AddonTrack"));
  Place(track_, 24, y1);
  fill_ = track_->findChild<QQuickItem*>(QStringLiteral("AddonFill"));
  status_ = AddText(QString(), 24, y1 + 16, 412);
  status_->setObjectName(QStringLiteral("AddonStatus"));
  const double y2 = y1 + 64;
  notNow_ = AddButton(QStringLiteral("Not now"), 120, y2, 150, false, [this] { Close(false); });
  notNow_->setObjectName(QStringLiteral("AddonNot"));
  download_ = AddButton(QStringLiteral("Download"), 286, y2, 150, true, [this] { Download(); });
  download_->setObjectName(QStringLiteral("AddonGet"));
  DefaultButton = download_;
  SetHeight(y2 + 34 + 24);
}

void AddonWindow::SetButtonText(QQuickItem* button, const QString& text) {
  button->setProperty("text", text);
  Lang::TranslateProperty(button, "text");
}

void AddonWindow::Download() {
  if (downloading_) return;
  downloading_ = true;
  // Enter would otherwise still reach the hidden Download button, since Click checks only that a
  // button is enabled.
  DefaultButton = nullptr;
  download_->setVisible(false);
  notNow_->setX(download_->x());
  SetButtonText(notNow_, QStringLiteral("Cancel"));
  track_->setVisible(true);
  ShowProgress(0);

  // Reports and the end may come from any thread; they are handled here, on
  // the UI thread, and only while this dialog exists.
  QPointer<AddonWindow> self(this);
  auto progress = [self](int percent) {
    QMetaObject::invokeMethod(
        qApp, [self, percent] {
          if (self) self->ShowProgress(percent);
        },
        Qt::QueuedConnection);
  };
  auto done = [self](bool installed) {
    QMetaObject::invokeMethod(
        qApp, [self, installed] {
          if (self) self->Finished(installed);
        },
        Qt::QueuedConnection);
  };
  try {
    if (!fetch_) throw std::runtime_error("no download is available");
    fetch_(progress, cancellation_.Token(), done);
  } catch (const std::exception& error) {
    // A download that fails outright counts as a failed one, so the dialog
    // stays closable and the user can try again.
    Trace::Write(std::string("[Warning] The add-on download failed: ") + error.what());
    // This call is queued too, so Finished runs after Download has returned; a second end report
    // finds downloading_ cleared and is dropped.
    done(false);
  }
}

void AddonWindow::Finished(bool installed) {
  if (!downloading_) return;
  downloading_ = false;
  track_->setVisible(false);
  notNow_->setEnabled(true);
  // An installation that completed despite a cancel request is still shown as installed, because
  // this case is tested first.
  if (installed) {
    status_->SetText(QStringLiteral("Installed"));
    SetButtonText(notNow_, QStringLiteral("OK"));
  } else if (cancellation_.IsCancellationRequested()) {
    AdvWindow::Close(false);
  } else {
    status_->SetText(QString::fromUtf8(FailureText));
    SetButtonText(notNow_, QStringLiteral("Not now"));
    // Back to the first layout: 286 - 150 - 16 = 120.
    notNow_->setX(download_->x() - notNow_->width() - 16);
    download_->setVisible(true);
    DefaultButton = download_;
  }
}

void AddonWindow::ShowProgress(int percent) {
  if (!downloading_) return;
  fill_->setWidth(percent * track_->width() / 100);
  // Widened before multiplying, so the product cannot overflow an int; 25 percent of 180 MB gives
  // 45.
  const int received = RoundToInt32(static_cast<double>(static_cast<long long>(percent) * sizeMB_) / 100);
  status_->SetText(QString::fromStdString(Lang::Format("Downloading: %d of %d MB", {received, sizeMB_})));
}

void AddonWindow::Close(bool result) {
  if (!downloading_) {
    AdvWindow::Close(result);
    return;
  }
  cancellation_.Cancel();
  notNow_->setEnabled(false);
}

}  // namespace gr
