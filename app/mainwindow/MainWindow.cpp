#include "app/mainwindow/MainWindow.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <stdexcept>

#include "app/Advanced.h"
#include "app/Controls/ImageView.h"
#include "app/Lang.h"
#include "app/LangControls.h"
#include "app/MessageBox.h"
#include "app/Palette.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "app/ThemeResources.h"
#include "app/Trace.h"

namespace gr {

MainWindow::MainWindow(QQmlEngine& engine) {
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Grisaillerie/mainwindow/MainWindow.qml")));
  QObject* created = component.create();
  window_ = qobject_cast<QQuickWindow*>(created);
  if (window_ == nullptr) {
    delete created;
    throw std::runtime_error("The main window cannot be built: " + component.errorString().toStdString());
  }
  root_ = FindItem("Root");
  if (root_ == nullptr) {
    delete window_;
    throw std::runtime_error("The main window has no Root panel.");
  }
  view_ = window_->findChild<ImageView*>(QStringLiteral("SkPaintBox1"));
  if (view_ == nullptr) {
    delete window_;
    throw std::runtime_error("The main window has no SkPaintBox1 picture view.");
  }

  connect(window_, &QQuickWindow::frameSwapped, this, [this] {
    if (opened_) return;
    opened_ = true;
    emit Opened();
  });

  LoadTheme();
  languageSubscription_ = Lang::SubscribeChanged([this](const std::string&) { Lang::TranslateTree(window_); });
  Lang::Init();
  Advanced::Apply();
}

MainWindow::~MainWindow() {
  Lang::UnsubscribeChanged(languageSubscription_);
  delete window_;
}

QQuickItem* MainWindow::FindItem(const char* name) const {
  return window_->findChild<QQuickItem*>(QString::fromLatin1(name));
}

void MainWindow::LoadTheme() {
  std::string theme = TextTools::AsciiLower(TextTools::Trim(Settings::Get("theme", "")));
  ApplyTheme(theme == "light");
}

void MainWindow::ApplyTheme(bool light) {
  Palette::Light.store(light, std::memory_order_relaxed);
  if (ThemeResources* resources = ThemeResources::Current()) resources->SetVariant(light);
}

void MainWindow::ToggleTheme() {
  bool light = !Palette::Light.load(std::memory_order_relaxed);
  ApplyTheme(light);
  Settings::Set("theme", light ? "light" : "dark");
}

void MainWindow::Alert(const std::string& text) {
  if (!Settings::ScreenshotMode() && window_->isVisible() && window_->handle() != nullptr) {
    QTimer::singleShot(0, this, [this, text] { SystemLocale::Confirm(window_, text, false); });
    return;
  }
  Trace::Write("Message: " + text);
}

void MainWindow::SelectEffect(int) {}
void MainWindow::RevealEffect(int) {}
void MainWindow::LoadImageAsync(const std::string&) {}
void MainWindow::Button1Click(std::function<void()> completed) {
  if (completed) completed();
}
void MainWindow::ShowProgress(int) {}
void MainWindow::ShowOpenedPicture(const PictureFile::Opened& opened, const std::string&, bool) {
  if (!opened.Buffer) return;
  if (view_->Split) ToggleSplitView();
  view_->Turned.reset();
  view_->Pixels = opened.Buffer;
  view_->SetImage(opened.Buffer);
  view_->Source = opened.Buffer;
  view_->SourceImage = opened.Buffer;
  view_->Invalidate();
  view_->SetVector(opened.Shapes);
  view_->Fit();
  hasPicture_ = true;
}

void MainWindow::ToggleSplitView() {
  if (!hasPicture_) return;
  view_->Split = !view_->Split;
  if (view_->Split) view_->ResetSplit();
  view_->Invalidate();
}
void MainWindow::ToggleExtraSwitch() {}
void MainWindow::UseFavourites(const std::vector<int>&, int) {}
std::optional<std::string> MainWindow::ConvertOldParameters(const std::string&) { return std::nullopt; }
void MainWindow::ShowPanel(const std::string&, double) {}
void MainWindow::AskCanvasColour() {}
void MainWindow::MarkSelectedEffectApplying() {}

}  // namespace gr
