// The handlers the window attaches itself: hover looks, the toolbar
// buttons, the zoom label, double-click to full screen and holding the right
// button to compare with the source, and placing the gallery icon. UI thread
// only.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/SvgIcon.h"
#include "app/LangControls.h"
#include "app/ThemeResources.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ShellHooks.h"
#include "app/mainwindow/SignalRelay.h"

namespace gr {

namespace {

// Runs entered and left as the pointer comes over the item and leaves it.
void OnHover(QQuickItem* item, std::function<void()> entered, std::function<void()> left) {
  item->setAcceptHoverEvents(true);
  EventHook::Install(item, [entered = std::move(entered), left = std::move(left)](QObject*, QEvent* event) {
    if (event->type() == QEvent::HoverEnter) entered();
    if (event->type() == QEvent::HoverLeave) left();
    return false;
  });
}

QVariant ThemeValue(const char* key) {
  ThemeResources* theme = ThemeResources::Current();
  return theme != nullptr ? theme->value(QLatin1String(key)) : QVariant();
}

}  // namespace

std::string MainWindow::ZoomLabelText(double zoom) {
  return std::to_string(static_cast<long long>(std::nearbyint(zoom * 100))) + "%";
}

void MainWindow::WireToolbar() {
  OnHover(ui_.Sunsvg, [this] { ui_.Sunsvg->setOpacity(1); }, [this] { ui_.Sunsvg->setOpacity(0.7); });
  PressCatcher::Attach(ui_.EffectGalleryIcon, Qt::LeftButton, 1, [this](QMouseEvent&) { ShowEffectGallery(); });
  PressCatcher::Attach(ui_.Label4, Qt::LeftButton, 1, [this](QMouseEvent&) { ShowEffectGallery(); });
  OnHover(ui_.DropZoneRect, [this] { SetDropZoneColour(0xFF999999); }, [this] { SetDropZoneColour(0xFF4B5563); });
  SignalRelay::Connect(ui_.SpeedButton1, "clicked", [this] { Report(OpenImage()); });
  SignalRelay::Connect(ui_.Label12, "clicked", [this] { Report(OpenImage()); });
  SignalRelay::Connect(ui_.SpeedButton2, "clicked", [this] { Report(SaveImage()); });
  SignalRelay::Connect(ui_.SpeedButton3, "clicked", [this] { CopyImage(); });
  SignalRelay::Connect(ui_.SpeedButton4, "clicked", [this] { Report(PasteImage()); });
  SignalRelay::Connect(ui_.SpeedButtonClearCanvas, "clicked", [this] { AskCanvasColour(); });
  // The pause area of the progress display.
  SignalRelay::Connect(ui_.PauseRect, "pressed", [this] { AskInterrupt(); });
  Lang::SetTip(ui_.PauseRect, "Pause processing (Esc)");
  OnHover(
      ui_.PauseRect, [this] { ui_.PauseRect->setProperty("color", ThemeValue("GrTrackHot")); },
      [this] { ui_.PauseRect->setProperty("color", ThemeValue("GrTrack")); });
}

void MainWindow::WireViewEvents() {
  ImageView& view = View();
  connect(&view, &ImageView::zoomChanged, this,
          [this](double zoom) { ui_.ZoomLabel->SetText(QString::fromStdString(ZoomLabelText(zoom))); });
  view.setAcceptedMouseButtons(view.acceptedMouseButtons() | Qt::RightButton);
  EventHook::Install(&view, [this](QObject*, QEvent* event) {
    ImageView& view = View();
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* press = static_cast<QMouseEvent*>(event);
        // The second press of a left double-click opens the full-screen view
        // once it is released.
        canvasDoubleClick_ = event->type() == QEvent::MouseButtonDblClick && press->button() == Qt::LeftButton;
        const QQuickItem* text = window_->findChild<QQuickItem*>(QStringLiteral("TextWindow"));
        if ((press->buttons() & Qt::RightButton) && SourceImage && (text == nullptr || !text->isVisible())) {
          view.ShowSource = true;
          view.Invalidate();
        }
        return false;
      }
      case QEvent::MouseButtonRelease: {
        auto* release = static_cast<QMouseEvent*>(event);
        if (canvasDoubleClick_) QTimer::singleShot(0, this, [this] { ShowFullScreen(); });
        canvasDoubleClick_ = false;
        if (release->button() == Qt::RightButton) {
          view.ShowSource = false;
          view.Invalidate();
        }
        return false;
      }
      default:
        return false;
    }
  });
}

void MainWindow::WireLayout() {
  // The gallery icon sits halfway between the end of the filters' title and
  // the right edge of the effect list.
  auto place = [this] {
    const double titleEnd = std::min(196.0, ui_.Label4->width()) + 11;
    const double listRight = ui_.EffectsLayout->x() + ui_.EffectsLayout->width();
    ui_.EffectGalleryIcon->setX((titleEnd + listRight - ui_.EffectGalleryIcon->width()) / 2 + 2);
  };
  connect(ui_.Label4, &QQuickItem::widthChanged, this, place);
  place();
}

}  // namespace gr
