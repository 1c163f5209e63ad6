// The history gallery: the strip along the bottom of the workspace with a
// thumbnail of every new source and result, the lens and tip over a
// thumbnail, its small menu and importing pictures from files. UI thread
// only; thumbnails are reduced and files decoded on pool threads.
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/Advanced.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/GalleryCell.h"
#include "app/Controls/GalleryLens.h"
#include "app/Controls/GalleryThumb.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/mainwindow/GalleryItem.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/Errors.h"
#include "core/files/HeifDecoder.h"

namespace gr {

namespace {

constexpr double kThumb = 102;
constexpr double kLens = GalleryLens::Side;
constexpr double kTipWidth = 210;
constexpr double kMenuWidth = 220;
constexpr double kMenuHeight = 58;
constexpr double kWheelStep = 106;
// Pictures read again or imported that the gallery keeps itself.
constexpr size_t kHeldPictures = 2;

// Hands the wheel over the strip to the window: the strip scrolls sideways.
class WheelRelay : public QObject {
 public:
  WheelRelay(QObject* parent, std::function<void(QWheelEvent*)> wheel) : QObject(parent), wheel_(std::move(wheel)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    wheel_(static_cast<QWheelEvent*>(event));
    return true;
  }

 private:
  std::function<void(QWheelEvent*)> wheel_;
};

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool SamePixels(const PixelBuffer& a, const PixelBuffer& b) {
  return a.Width == b.Width && a.Height == b.Height && a.Pixels == b.Pixels;
}

}  // namespace

void MainWindow::WireGallery() {
  SignalRelay::Connect(ui_.HistoryRect, "entered", [this] { ui_.HistoryRect->setOpacity(0.85); });
  SignalRelay::Connect(ui_.HistoryRect, "exited",
                       [this] { ui_.HistoryRect->setOpacity(GalleryShown ? 0.85 : 0.25); });
  SignalRelay::Connect(ui_.HistoryRect, "pressed", [this] { ToggleGallery(); });
  SignalRelay::Connect(ui_.BtnAddToGallery, "clicked", [this] { Report(AddToGallery()); });
  SignalRelay::Connect(ui_.BtnAddToGallery, "hoveredChanged", [this] {
    if (ui_.BtnAddToGallery->property("hovered").toBool()) {
      ui_.BtnAddToGallery->setOpacity(1);
      ui_.AddIcon->SetTint(QColor(Qt::white));
    } else {
      ui_.AddIcon->SetTint(QColor());
      ui_.BtnAddToGallery->setOpacity(0.9);  // back to its resting look
    }
  });
  auto* flickable = ui_.GalleryScroll->property("contentItem").value<QQuickItem*>();
  if (flickable == nullptr) throw std::runtime_error("The gallery strip has no scrolling content.");
  flickable->installEventFilter(new WheelRelay(flickable, [flickable](QWheelEvent* wheel) {
    const double steps = wheel->angleDelta().y() / 120.0;
    const double widest = std::max(0.0, flickable->property("contentWidth").toDouble() - flickable->width());
    const double offset = flickable->property("contentX").toDouble() - steps * kWheelStep;
    flickable->setProperty("contentX", std::clamp(offset, 0.0, widest));
    flickable->setProperty("contentY", 0.0);
  }));
  connect(&GalleryTipTimer, &QTimer::timeout, this, [this] {
    GalleryTipTimer.stop();
    ui_.GalleryTip->setProperty("fade", 250);
    ui_.GalleryTip->setOpacity(0);
  });
  SignalRelay::Connect(ui_.GalleryMenuZone, "hoveredChanged", [this] {
    if (!ui_.GalleryMenuZone->property("hovered").toBool()) ui_.GalleryMenuZone->setVisible(false);
  });
  SignalRelay::Connect(ui_.GalleryMenuSource, "pressed", [this] { SetAsSource(); });
  SignalRelay::Connect(ui_.GalleryMenuResult, "pressed", [this] { SetAsResult(); });
  GalleryTipFadeIn = [this] {
    ui_.GalleryTip->setProperty("fade", 150);
    ui_.GalleryTip->setOpacity(0.9);
  };
}

void MainWindow::ToggleGallery() {
  GalleryShown = !GalleryShown;
  ui_.HistoryRect->setHeight(GalleryShown ? 110 : 20);
  ui_.HistoryRect->setOpacity(GalleryShown ? 0.85 : 0.25);
  ui_.HistoryBack->setProperty("card", GalleryShown);
  ui_.HistoryToggleLabel->setProperty(
      "text", QString::fromStdString(GalleryShown ? Lang::T("Hide gallery") + "  \u25BC"
                                                  : Lang::T("Show gallery") + "  \u25B2"));
  ui_.GalleryContent->setVisible(GalleryShown);
  FitGalleryToggle();
  if (!GalleryShown) HideGalleryTip();
}

void MainWindow::FitGalleryToggle() {
  QQuickItem* label = ui_.HistoryToggleLabel;
  label->resetWidth();
  const double width = std::max(100.0, label->implicitWidth() - 2.75 + 20);
  label->setWidth(width);
  ui_.HistoryToggle->setWidth(width + 10);
}

void MainWindow::AddStepToGallery(const Picture& previousSource) {
  if (StepIndex < 0 || StepIndex >= static_cast<int>(Steps.size())) return;
  const HistoryStep step = Steps[StepIndex];
  if (step.Source != previousSource) {
    auto source = std::make_shared<GalleryItem>();
    source->Buffer = step.Source;
    source->Name = SourcePath ? FileName(*SourcePath) : "Source image";
    source->Path = SourcePath;
    AddThumb(source, true);
    // A result that is the source itself, or equal to it, adds nothing new.
    if (step.Buffer == step.Source || SamePixels(*step.Buffer, *step.Source)) return;
  }
  auto result = std::make_shared<GalleryItem>();
  result->Buffer = step.Buffer;
  result->Vector = step.Vector;
  result->Name = "Grisaillerie image";
  AddThumb(result, false);
}

void MainWindow::AddThumb(std::shared_ptr<GalleryItem> item, bool isSource) {
  const Picture picture = item->Buffer.lock();
  if (!picture) return;
  item->Width = picture->Width;
  item->Height = picture->Height;
  QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/qt/qml/Grisaillerie/mainwindow/GalleryThumbCell.qml")));
  auto* cell = qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"isSource", isSource}}));
  if (cell == nullptr) throw std::runtime_error("A gallery thumbnail cannot be built: " + component.errorString().toStdString());
  const QList<QQuickItem*> existing = ui_.GalleryItems->childItems();
  cell->setParent(ui_.GalleryItems);  // goes with the window
  cell->setParentItem(ui_.GalleryItems);
  if (!existing.isEmpty()) cell->stackBefore(existing.front());  // the newest is leftmost
  galleryCells_.insert(galleryCells_.begin(), {item, cell});
  while (galleryCells_.size() > MaxGalleryItems) {
    if (GalleryMenuItem == galleryCells_.back().Item) GalleryMenuItem.reset();
    galleryCells_.back().Cell->deleteLater();
    galleryCells_.back().Cell->setParentItem(nullptr);
    galleryCells_.pop_back();
  }

  auto* area = cell->findChild<GalleryCell*>(QStringLiteral("GalleryCell"));
  QPointer<GalleryThumb> thumb = cell->findChild<GalleryThumb*>(QStringLiteral("GalleryThumb"));
  std::weak_ptr<GalleryItem> weak = item;
  area->Hovered = [this, area, weak](QPointF point) {
    if (auto shown = weak.lock()) ShowGalleryTip(area, shown, point);
  };
  area->Left = [this] { HideGalleryTip(); };
  area->Pressed = [this, area, weak](Qt::MouseButton button, QPointF point) {
    HideGalleryTip();
    auto pressed = weak.lock();
    if (!pressed) return;
    if (button == Qt::LeftButton) return StartThumbDrag(area, pressed, point);
    if (button != Qt::RightButton) return;
    GalleryMenuItem = pressed;
    const QPointF at = area->mapToItem(ui_.Root, point);
    const double w = ui_.Root->width();
    ui_.GalleryMenuZone->setX(std::clamp(at.x(), 0.0, std::max(0.0, w - kMenuWidth)) - 6);
    ui_.GalleryMenuZone->setY(std::max(at.y() - kMenuHeight, 0.0) - 6);
    ui_.GalleryMenuZone->setVisible(true);
  };
  // The copy is made on a pool thread; the picture is held only until then.
  OnPool<Picture>([picture] { return std::make_shared<const PixelBuffer>(GalleryThumb::MakeCopy(*picture)); })
      .then(this, [item, thumb](Picture copy) {
        item->Thumb = copy;
        if (thumb) {
          thumb->Cached = std::move(copy);
          thumb->Invalidate();
        }
      });
}

QQuickItem* MainWindow::FirstGalleryThumb() const {
  if (!GalleryShown || galleryCells_.empty()) return nullptr;
  return galleryCells_.front().Cell->findChild<GalleryCell*>(QStringLiteral("GalleryCell"));
}

void MainWindow::ClearGallery() {
  HideGalleryTip();
  ui_.GalleryMenuZone->setVisible(false);
  GalleryMenuItem.reset();
  for (const GalleryCellRecord& record : galleryCells_) {
    record.Cell->setParentItem(nullptr);
    record.Cell->deleteLater();
  }
  galleryCells_.clear();
  galleryHeld_.clear();
  if (GalleryShown) ToggleGallery();
}

void MainWindow::HoldGalleryPicture(const Picture& picture) {
  galleryHeld_.push_front(picture);
  while (galleryHeld_.size() > kHeldPictures) galleryHeld_.pop_back();
}

QFuture<std::pair<MainWindow::Picture, std::shared_ptr<const VectorPicture>>> MainWindow::GalleryPicture(
    const std::shared_ptr<GalleryItem>& item) {
  using Result = std::pair<Picture, std::shared_ptr<const VectorPicture>>;
  if (Picture picture = item->Buffer.lock()) return Ready(Result{picture, item->Vector.lock()});
  if (!item->Path) return Ready(Result{});
  const int side = Advanced::SvgOpenSize();
  return OnPool<std::optional<PictureFile::Opened>>([open = OpenPicture, path = *item->Path, side] {
           return open(path, side);
         })
      .then(this,
            [this, item](QFuture<std::optional<PictureFile::Opened>> done) {
              std::optional<PictureFile::Opened> opened;
              try {
                opened = done.result();
              } catch (const std::exception&) {
                return Result{};  // the file is gone or changed: the picture cannot be had
              }
              if (!opened || !opened->Buffer) return Result{};
              HoldGalleryPicture(opened->Buffer);
              item->Buffer = opened->Buffer;
              item->Vector = opened->Shapes;
              return Result{opened->Buffer, opened->Shapes};
            });
}

void MainWindow::ShowGalleryTip(QQuickItem* cell, const std::shared_ptr<GalleryItem>& item, QPointF point) {
  if (ui_.GalleryMenuZone->isVisible() || (QGuiApplication::mouseButtons() & Qt::LeftButton)) return;
  const double w = ui_.Root->width(), h = ui_.Root->height();
  const QPointF corner = cell->mapToItem(ui_.Root, QPointF(0, 0));
  GalleryLens* lens = ui_.GalleryPopup;
  lens->setX(std::clamp(corner.x() + kThumb / 2 - kLens / 2, 0.0, std::max(0.0, w - kLens)));
  lens->setY(corner.y() - 450 >= 0 ? corner.y() - 450 : corner.y() + 112);
  Picture picture = item->Buffer.lock();
  if (!picture) {
    // Shown from the small copy until the picture is read again.
    picture = item->Thumb;
    if (item->Path) {
      GalleryPicture(item).then(this, [this, item](std::pair<Picture, std::shared_ptr<const VectorPicture>> got) {
        if (got.first && ui_.GalleryPopup->isVisible() && ui_.GalleryPopup->Image == item->Thumb) {
          ui_.GalleryPopup->Image = got.first;
          ui_.GalleryPopup->Invalidate();
        }
      });
    }
  }
  lens->Image = picture;
  lens->X = std::clamp(point.x() / kThumb, 0.0, 1.0);
  lens->Y = std::clamp(point.y() / kThumb, 0.0, 1.0);
  lens->Invalidate();
  lens->setVisible(picture != nullptr);

  ui_.GalleryTipText->SetText(QString::fromStdString(
      Lang::T(item->Name) + "\n" + FormatSize(item->Width, item->Height) + " px\n" +
      Lang::T("Right-click: set as source or result") + "\n" + Lang::T("Drag & drop: blend with current")));
  QQuickItem* tip = ui_.GalleryTip;
  const QPointF at = cell->mapToItem(ui_.Root, point);
  double left = at.x() + 34;
  if (left + kTipWidth > w) left = at.x() - 34 - kTipWidth;
  tip->setX(std::max(0.0, left));
  const double tipHeight = tip->height();
  tip->setY(std::clamp(at.y() - tipHeight / 2, 0.0, std::max(0.0, h - tipHeight)));
  if (tip->isVisible()) return;  // it only follows the pointer
  tip->setVisible(true);
  GalleryTipFadeIn();
  GalleryTipTimer.stop();
  GalleryTipTimer.start();
}

void MainWindow::HideGalleryTip() {
  ui_.GalleryTip->setVisible(false);
  ui_.GalleryPopup->setVisible(false);
  ui_.GalleryTip->setProperty("fade", 0);
  ui_.GalleryTip->setOpacity(0);
}

void MainWindow::SetAsSource() {
  ui_.GalleryMenuZone->setVisible(false);
  if (!GalleryMenuItem || StepIndex < 0 || RunningId != -1 || Busy) return;
  GalleryPicture(GalleryMenuItem).then(this, [this](std::pair<Picture, std::shared_ptr<const VectorPicture>> got) {
    if (StepIndex < 0 || RunningId != -1 || Busy) return;
    if (!got.first) return Alert(Lang::T("This picture is no longer available."));
    auto [buffer, image, source, sourceImage, vector] = Steps[StepIndex].Deconstruct();
    PushStep(buffer, image, got.first, HistoryStep::ImageOf(got.first), vector);
  });
}

void MainWindow::SetAsResult() {
  ui_.GalleryMenuZone->setVisible(false);
  if (!GalleryMenuItem || StepIndex < 0 || RunningId != -1 || Busy) return;
  GalleryPicture(GalleryMenuItem).then(this, [this](std::pair<Picture, std::shared_ptr<const VectorPicture>> got) {
    if (StepIndex < 0 || RunningId != -1 || Busy) return;
    if (!got.first) return Alert(Lang::T("This picture is no longer available."));
    PushStep(got.first, HistoryStep::ImageOf(got.first), Source, SourceImage, got.second);
    View().Fit();
  });
}

QFuture<void> MainWindow::AddToGallery() {
  const FileType images{Lang::T("Image files"),
                        {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.gif", "*.tiff", "*.webp", "*.avif", "*.heic", "*.heif",
                         "*.svg"}};
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto fail = [done](std::exception_ptr error) {
    done->setException(error);
    done->finish();
  };
  PickOpenFile("", {images, AllFilesType()})
      .then(this, [this, done, fail](QFuture<std::optional<std::string>> picked) {
        std::optional<std::string> path;
        try {
          path = picked.result();
        } catch (...) {
          return fail(std::current_exception());
        }
        if (!path) return done->finish();
        if (HeifDecoder::NeedsAddOn(*path)) OfferHeifAddon();  // the file is read afterwards in any case
        AddFileToGallery(*path).then(this, [done, fail](QFuture<void> added) {
          try {
            added.waitForFinished();  // finished already: this only rethrows a failure
          } catch (...) {
            return fail(std::current_exception());
          }
          done->finish();
        });
      });
  return done->future();
}

QFuture<void> MainWindow::AddFileToGallery(const std::string& path) {
  const int side = Advanced::SvgOpenSize();
  return OnPool<std::optional<PictureFile::Opened>>([open = OpenPicture, path, side] { return open(path, side); })
      .then(this, [this, path](QFuture<std::optional<PictureFile::Opened>> done) {
        const std::string prefix = Lang::T("Error loading image: ");
        std::optional<PictureFile::Opened> opened;
        try {
          opened = done.result();
          if (!opened || !opened->Buffer) throw IoError("cannot decode " + path);
        } catch (const IoError& error) {
          return Alert(prefix + error.what());
        } catch (const DataError& error) {
          return Alert(prefix + error.what());
        } catch (const PictureTooLargeException& error) {
          return Alert(prefix + error.what());
        } catch (const std::filesystem::filesystem_error& error) {
          return Alert(prefix + error.what());
        }
        HoldGalleryPicture(opened->Buffer);
        auto item = std::make_shared<GalleryItem>();
        item->Buffer = opened->Buffer;
        item->Vector = opened->Shapes;
        item->Name = FileName(path);
        item->Path = path;
        AddThumb(item, false);
      });
}

}  // namespace gr
