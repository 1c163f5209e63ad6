// The offer to download one optional add-on: what it is for and how large,
// "Not now" and "Download"; while downloading a progress bar, "Downloading:
// %d of %d MB" and "Cancel"; then "Installed" or the failure in place. The
// download itself is the add-on registry's, handed in as a function. The
// result is false whichever way the dialog closes; the caller looks at the
// add-on again afterwards.
#pragma once

#include <functional>
#include <string>

#include "app/Dialogs/AdvWindow.h"
#include "core/effects/CancelToken.h"

namespace gr {

class AddonWindow : public AdvWindow {
  Q_OBJECT

 public:
  // The download: reports whole percentages through progress and ends by
  // calling done once with whether the add-on is installed; both may be
  // called from any thread. It stops early when the token is cancelled.
  using Fetch = std::function<void(std::function<void(int percent)> progress, CancelToken token,
                                   std::function<void(bool installed)> done)>;

  static constexpr const char* FailureText =
      "The download did not work. Check the Internet connection and try again.";

  // message: an English text holding "%d" for the size.
  AddonWindow(const QString& title, const std::string& message, int sizeMB, Fetch fetch);

  // The message as shown: the size filled in and every "dd-on" kept on one
  // line (a non-breaking hyphen).
  static QString MessageText(const std::string& message, int sizeMB);

  void Close(bool result) override;
  void ShowProgress(int percent);
  void Download();

  bool Downloading() const { return downloading_; }
  QQuickItem* Track() const { return track_; }
  QQuickItem* Fill() const { return fill_; }
  FmxText* Status() const { return status_; }
  QQuickItem* NotNowButton() const { return notNow_; }
  QQuickItem* DownloadButton() const { return download_; }
  const CancelSource& Cancellation() const { return cancellation_; }

 private:
  void Finished(bool installed);
  static void SetButtonText(QQuickItem* button, const QString& text);

  Fetch fetch_;
  CancelSource cancellation_;
  int sizeMB_ = 0;
  bool downloading_ = false;
  QQuickItem* track_ = nullptr;
  QQuickItem* fill_ = nullptr;
  FmxText* status_ = nullptr;
  QQuickItem* notNow_ = nullptr;
  QQuickItem* download_ = nullptr;
};

}  // namespace gr
