// The picture viewer in the middle of the main window: the picture of the
// shown step with zoom, pan and fling, the split before/after comparison,
// the turned preview of the rotation tool, the live picture of a running
// effect, the step's vector form drawn sharply when zoomed in, and the tool
// panels' drawings on top.
//
// Positions are in device-independent units with (0, 0) at the control's
// top-left corner: picture point (u, v) is shown at (OffsetX + u Zoom,
// OffsetY + v Zoom). Everything here runs on the UI thread; the drawing reads
// only its snapshot, the reduced copies and the layers of large pictures,
// which workers make and hand back with a queued call, so that a draw never
// waits for one.
#pragma once

#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/Controls/SkiaControl.h"
#include "core/image/PixelBuffer.h"
#include "core/vector/VectorPicture.h"

namespace gr {

class ImageView : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT

 public:
  using Picture = std::shared_ptr<const PixelBuffer>;
  using Vectors = std::shared_ptr<const VectorPicture>;

  // The rotation tool's preview: the unrotated pictures, the angle and the
  // size of the rotated, cropped result (the picture rectangle of the view).
  struct TurnedView {
    Picture Image;
    Picture Source;
    float Degrees = 0;
    int32_t W = 0, H = 0;
    int32_t SourceW = 0, SourceH = 0;
    bool operator==(const TurnedView& other) const;
  };

  // A raster of the vector form: the region Part (units relative to the
  // displayed picture's corner) of the picture displayed at W x H, at Scale
  // device pixels per unit.
  struct Rendered {
    Vectors Of;
    Picture Image;
    QRectF Part;
    float W = 0, H = 0;
    float Scale = 0;
  };

  // One reduced copy of a picture, exactly the size it is drawn at, made on
  // a worker one at a time; the drawing takes the best copy made so far.
  class Reduction {
   public:
    // The copy of the picture at pw x ph when it exists, else the last copy
    // made of the same picture (none at first); a missing exact copy becomes
    // the wanted one, and the result tells whether it was newly wanted.
    Picture Best(const Picture& key, const Picture& pixels, int32_t pw, int32_t ph, bool& wanted);
    // The wanted copy to make next, when no worker is making one and it is
    // not made yet; marks the cache busy.
    struct Job {
      Picture Key, Pixels;
      int32_t Width = 0, Height = 0;
    };
    std::optional<Job> Next();
    // The copy of the picture at pw x ph when it is made, without wanting it.
    Picture Exact(const Picture& key, int32_t pw, int32_t ph) const;
    // A finished copy; kept when its picture is still the wanted one.
    void Store(const Job& job, Picture copy);
    int32_t Made() const;

   private:
    mutable std::mutex lock_;
    Picture image_, key_;
    int32_t width_ = 0, height_ = 0;
    Job wanted_;
    bool busy_ = false;
    int32_t made_ = 0;
  };

  // Milliseconds of a steady clock; tests set their own.
  using Clock = std::function<int64_t()>;
  static int64_t SteadyMilliseconds();

  explicit ImageView(QQuickItem* parent = nullptr);
  ~ImageView() override;

  // Fields the main window writes; whoever writes one invalidates the view.
  Picture Image;
  std::optional<TurnedView> Turned;
  std::function<DrawDelegate(QSizeF)> Overlay;
  // A tool that takes presses on the canvas: true when it took this one.
  std::function<bool(QMouseEvent&)> ToolPress;
  // The same tool's pointer moves (pressed or hovering), releases and wheel
  // turns, and the pointer entering (true) or leaving the view: true when
  // the tool took the event, so that the view neither pans nor zooms.
  std::function<bool(QPointF, Qt::KeyboardModifiers)> ToolMove;
  std::function<bool(QMouseEvent&)> ToolRelease;
  std::function<bool()> ToolWheel;
  std::function<void(bool)> ToolHover;
  Picture SourceImage;
  Picture Live;
  Vectors Vector;
  std::optional<Rendered> LastRendered;
  Picture Source;
  Picture Pixels;
  double Zoom = 1;
  double SplitX = 0;
  double OffsetX = 0, OffsetY = 0;
  bool Split = false;
  bool ShowSource = false;
  bool Panning = false, DraggingSplit = false;
  bool Waiting = false, Rendering = false;
  Clock Now = &SteadyMilliseconds;
  // How long a shape request waits for newer ones.
  int DebounceMs = 150;
  // Pictures up to this many pixels are drawn directly; larger ones from a
  // layer a worker draws, so that a frame never samples a large picture.
  int64_t DirectPixels = 1 << 20;

  void SetImage(Picture picture);
  void SetVector(Vectors vector);
  QRectF ImageRect() const;
  QRectF VisibleRect() const;
  void Fit();
  void ActualSize();
  void ZoomAt(double zoom, QPointF point);
  void ZoomBy(int direction, double amount, QPointF point);
  void WheelZoom(int direction, QPointF point);
  void CentreAt(QPointF point);
  void Centre();
  void KeepCentre(const std::function<void()>& action);
  void PanBy(double dx, double dy);
  void ResetSplit();
  void ClampSplit();
  bool IsOnSplit(QPointF point) const;
  void DragTo(QPointF point);
  QPointF Velocity() const;
  void StartGlide();
  void GlideStep();
  bool Gliding() const { return glideTimer_.isActive(); }
  void StopGlide() { glideTimer_.stop(); }

  // Pointer input as the toolkit delivers it.
  void Press(Qt::MouseButton button, QPointF point);
  void Move(QPointF point);
  void Release(Qt::MouseButton button, QPointF point);

  // The newest shape request and the debounced rendering of the vector form.
  void Want(Vectors vector, float width, float height, float scale, QRectF part);
  void RenderShapes();

  // The region of a shape raster for a request: the part grown by half its
  // size on every side, else a quarter, else not at all, within the picture,
  // as long as the raster stays within the size limits; none past them.
  static std::optional<QRectF> ShapeRegion(QRectF part, float width, float height, float scale);
  // The raster of the region at scale device pixels per unit.
  static PixelBuffer Rasterize(const VectorPicture& vector, float width, float scale, QRectF region);

  // The picture side's and the source side's reduced copies.
  Reduction& ImageReduction() { return *imageReduction_; }
  Reduction& SourceReduction() { return *sourceReduction_; }

  // Whether the shown picture still waits for its layer: true from a new
  // large picture until a frame has shown it.
  bool Preparing() const;

  DrawDelegate Prepare(QSizeF size) override;
  bool IsHitArea() const override { return true; }

 signals:
  void zoomChanged(double zoom);
  void viewChanged();

 protected:
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;

 private:
  struct Snapshot;
  struct Layers;
  double SplitFraction() const;
  void ApplySplitFraction(double fraction);
  void MakeReduction(const std::shared_ptr<Reduction>& cache);
  static void MakeLayer(QPointer<ImageView> view, const std::shared_ptr<Layers>& layers);

  QTimer glideTimer_;
  std::vector<QPointF> sampleDelta_;
  std::vector<double> sampleTime_;
  int64_t lastWheel_ = 0;
  int wheelSteps_ = 0;
  int lastDirection_ = 0;
  int64_t lastMove_ = 0, glideStart_ = 0;
  QPointF lastPointer_;
  QPointF glideVelocity_, glideDone_;
  Qt::MouseButton pressButton_ = Qt::NoButton;
  struct WantedShapes {
    bool Pending = false;
    Vectors Vector;
    float W = 0, H = 0, Scale = 0;
    QRectF Part;
  } wanted_;
  std::shared_ptr<Reduction> imageReduction_ = std::make_shared<Reduction>();
  std::shared_ptr<Reduction> sourceReduction_ = std::make_shared<Reduction>();
  std::shared_ptr<Layers> layers_;
};

}  // namespace gr
