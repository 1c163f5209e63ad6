// "Effect gallery": a scrolling sheet of cards, one per effect of the
// catalogue under its category's name, each with a sample picture, the
// effect's name and a favourite star. Hovering a card slides the whole
// sample in beside it; clicking a card closes the dialog with true and
// SelectedId; the star adds or removes the favourite. Shown with ShowIn:
// false for Escape, the close cross or a press on the dimmed area outside.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QQuickPaintedItem>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

#include "app/Dialogs/AdvWindow.h"

namespace gr {

class EffectGalleryWindow;

// One card: the thumbnail, the current effect's blue frame, the name and
// the star. It takes the pointer over its whole area.
class GalleryCard : public QQuickItem {
  Q_OBJECT

 public:
  GalleryCard(EffectGalleryWindow& gallery, int id, bool current);

  int Id() const { return id_; }
  bool Current() const { return current_; }
  bool Pressed() const { return pressed_; }
  QQuickItem* Frame() const { return frame_; }
  QQuickItem* Star() const { return star_; }
  QQuickItem* Thumbnail() const { return thumbnail_; }
  // The star's look for the favourites as they are now.
  void UpdateStar(bool hovering);
  void SetStarHot(bool hot);

 protected:
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  EffectGalleryWindow& gallery_;
  int id_;
  bool current_;
  bool pressed_ = false;
  bool starHot_ = false;
  QQuickItem* thumbnail_ = nullptr;
  QQuickItem* frame_ = nullptr;
  QQuickItem* star_ = nullptr;
  QQuickItem* starIcon_ = nullptr;
};

// The enlarged sample: the picture stretched into a rounded square.
class GalleryPreview : public QQuickPaintedItem {
  Q_OBJECT

 public:
  explicit GalleryPreview(QQuickItem* parent = nullptr);
  void SetPicture(const QImage& picture);
  const QImage& Picture() const { return picture_; }
  void paint(QPainter* painter) override;

 private:
  QImage picture_;
};

class EffectGalleryWindow : public AdvWindow {
  Q_OBJECT

 public:
  // What the gallery needs of the main window.
  struct Owner {
    std::function<bool(int)> IsFavourite;
    std::function<void(int)> ToggleFavourite;
  };

  static constexpr double Width = 932, CardWidth = 160, CardHeight = 198, ColumnStep = 176, RowStep = 214;
  static constexpr double PreviewSide = 400, PreviewLimit = 924;

  EffectGalleryWindow(Owner owner, int currentId, double hostHeight);

  // The sample of an effect ("Assets/EffectGallery/EG<id>.jpg"), or none.
  static std::optional<QImage> LoadSample(int id);
  // The top of each category's heading for categories of these sizes,
  // followed by the content height.
  static std::vector<double> HeadingTops(const std::vector<size_t>& counts);
  // Where a card's preview slides from and to, and its top, for a card
  // whose top-left corner is (x, y) on a frame of that height.
  struct Slide {
    double From = 0, To = 0, Top = 0;
  };
  static Slide PreviewSlide(double x, double y, double frameHeight);
  // The preview's left edge at t seconds after the start (ease-out-back).
  static double SlideLeft(const Slide& slide, double t);

  void ShowPreview(GalleryCard& card);
  void HidePreview(GalleryCard& card);
  void Select(int id);

  int SelectedId = -1;
  GalleryCard* Hovered = nullptr;
  const Owner& Favourites() const { return owner_; }
  const std::vector<GalleryCard*>& Cards() const { return cards_; }
  QQuickItem* Scroll() const { return scroll_; }
  GalleryPreview* Preview() const { return preview_; }
  QQuickItem* PreviewBox() const { return previewBox_; }
  QTimer& PreviewTimer() { return timer_; }
  // The preview's clock in milliseconds; tests replace it.
  std::function<int64_t()> Clock;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void Tick();

  Owner owner_;
  QQuickItem* scroll_ = nullptr;
  QQuickItem* previewBox_ = nullptr;
  GalleryPreview* preview_ = nullptr;
  std::vector<GalleryCard*> cards_;
  QTimer timer_;
  QElapsedTimer monotonic_;
  int64_t started_ = 0;
  Slide slide_;
};

}  // namespace gr
