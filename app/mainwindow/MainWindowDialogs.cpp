// The dialogs the window opens over itself: the advanced settings with the
// add-ons they list, an add-on's offer and the effect gallery.
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <filesystem>

#include "app/Advanced.h"
#include "app/Controls/FullScreenWindow.h"
#include "app/Dialogs/EffectGalleryWindow.h"
#include "app/mainwindow/MainWindow.h"

namespace gr {

std::vector<MainWindow::Addon> MainWindow::Addons() {
  std::vector<Addon> rows;
  // The add-ons with a user folder, in their order.
  struct Known {
    const AddOn* Which;
    const char* Title;
    void (MainWindow::*Offer)();
  };
  const Known known[] = {{&AddOn::EraserNN, "Smart eraser add-on", &MainWindow::OfferEraserAddon},
                         {&AddOn::UpscaleNN, "Best upscaling add-on", &MainWindow::OfferUpscalerAddon},
                         {&AddOn::Heif, "HEIC photos add-on", &MainWindow::OfferHeifAddon}};
  for (const Known& addon : known) {
    if (!addon.Which->HasUserPath()) continue;
    const AddOn* which = addon.Which;
    rows.push_back(Addon{
        addon.Title,
        [which] { return which->Place(); },
        [this, offer = addon.Offer] {
          (this->*offer)();
          auto done = std::make_shared<DialogResult>();
          done->TrySet(false);
          return done;
        },
        // The user's whole folder goes once nothing of the add-on is loaded;
        // the row shows afterwards whatever is still there.
        [which] { which->Uninstall(); }});
  }
  return rows;
}

std::shared_ptr<DialogResult> MainWindow::ShowAddons(const std::string& title, const std::string& text, int sizeMB,
                                                     AddonWindow::Fetch download) {
  auto* dialog = new AddonWindow(QString::fromStdString(title), text, sizeMB, std::move(download));
  // Centred over the workspace rather than the whole window.
  const QPointF workspace = ui_.Layout2->mapToItem(ui_.Root, QPointF(ui_.Layout2->width() / 2, ui_.Layout2->height() / 2));
  dialog->MoveTo(workspace - QPointF(ui_.Root->width() / 2, ui_.Root->height() / 2));
  return dialog->ShowIn(ui_.Root);
}

void MainWindow::ShowAdvanced() {
  CloseMenu();
  auto* dialog = new AdvancedWindow(FixedSeed, Addons());
  QPointer<AdvancedWindow> shown(dialog);
  dialog->ShowIn(ui_.Root)->Then([this, shown](bool ok) {
    if (!ok || !shown) return;
    const std::optional<int> seed = FixedSeed;
    const uint32_t colour = Advanced::ContourColor();
    const float width = Advanced::ContourWidth();
    SetSeed(shown->Save());
    if (FixedSeed != seed || Advanced::ContourColor() != colour || Advanced::ContourWidth() != width)
      PreviewTimer.start();
  });
}

void MainWindow::ShowFullScreen() {
  if (ui_.TextWindow->isVisible() || ui_.BrushPanel->isVisible()) return;
  if (StepIndex < 0 || StepIndex >= static_cast<int>(Steps.size())) return;
  const HistoryStep& step = Steps[StepIndex];
  auto* viewer = new FullScreenWindow(step.Buffer, step.Vector);
  viewer->setTransientParent(window_);
  // Not awaited: the viewer goes away by itself once it is closed.
  QObject::connect(viewer, &QWindow::visibleChanged, viewer, [viewer](bool shown) {
    if (!shown) viewer->deleteLater();
  });
  viewer->ShowOn(window_->screen());
}

void MainWindow::ShowEffectGallery() {
  CloseMenu();
  EffectGalleryWindow::Owner owner{
      [this](int id) { return std::find(Favourites.begin(), Favourites.end(), id) != Favourites.end(); },
      [this](int id) { ToggleFavourite(id); }};
  auto* dialog = new EffectGalleryWindow(std::move(owner), EffectId, ui_.Root->height());
  QPointer<EffectGalleryWindow> shown(dialog);
  dialog->ShowIn(ui_.Root)->Then([this, shown](bool ok) {
    if (!ok || !shown) return;
    const int id = shown->SelectedId;
    SelectEffect(id);
    RevealEffect(id);
  });
}

}  // namespace gr
