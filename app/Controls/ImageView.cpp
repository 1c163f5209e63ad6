/*
 * Shows a picture with zooming, panning, gliding and a split comparison, and moves slow drawing
 * work to pool threads. Input handlers change the zoom, offsets and split position and invalidate
 * the view; Prepare then copies that state into a Snapshot, which does the drawing. A drawing that
 * finds no fitting reduced copy, layer or shape raster shows a substitute or draws directly, and
 * posts a request to the view. The result is queued back to the application's thread, cached and
 * followed by Invalidate, so a later frame can use it. Locks guard the reductions and layers,
 * which several threads use.
 */
#include "app/Controls/ImageView.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QWheelEvent>


#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/Controls/SampledDraw.h"
#include "app/Palette.h"
#include "app/Trace.h"
#include "core/image/Canvas.h"
#include "core/image/Resample.h"

namespace gr {

namespace {

constexpr double MinZoom = 0.1, MaxZoom = 10;
constexpr int MaxSamples = 64;
constexpr double VelocityWindowMs = 350;
constexpr int64_t WheelResetMs = 700;
// Pictures with more pixels than this get no reduced copy; they are minified through mipmaps
// instead.
constexpr int64_t MaxCopyPixels = 16'000'000;
// Both limits are in device pixels and apply together: a raster of 8192 x 1024 just reaches the
// two of them.
constexpr double MaxShapePixels = 8'388'608, MaxShapeSide = 8192;

// Equal contents count as the same even behind different pointers, so setting an equal vector
// again keeps the finished raster. Two nulls match, one null does not.
bool SameVector(const ImageView::Vectors& a, const ImageView::Vectors& b) {
  if (a == b) return true;
  return a && b && *a == *b;
}

// NaN differs from itself under ==, which would make a turned view with a NaN angle unequal to its
// own copy.
bool SameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

double Length(QPointF p) { return std::hypot(p.x(), p.y()); }

// min/max that keep a NaN bound's NaN, as the pan limits ask.
double Clamp(double value, double low, double high) {
  // std::min(value, high) returns value when high is NaN, so the bound's NaN would be lost without
  // this test.
  if (std::isnan(low) || std::isnan(high) || std::isnan(value)) return std::nan("");
  return std::max(low, std::min(value, high));
}

// Runs an action on the UI thread later, unless the view is gone by then.
template <typename Action>
void Post(QPointer<ImageView> view, Action action) {
  // The action is queued on the application object, which outlives the view, and the pointer is
  // tested only when the action runs there.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [view, action = std::move(action)]() mutable {
        if (view) action(*view);
      },
      Qt::QueuedConnection);
}

QRectF CentredOn(QPointF centre, double width, double height) {
  return {centre.x() - width / 2, centre.y() - height / 2, width, height};
}

// Lays device pixels down one to one at their device rectangle.
void Blit(QPainter& painter, const QImage& image, const QRect& at) {
  painter.save();
  // Even with the world transform reset, the painter can still scale by the device pixel ratio.
  // Mapping the device rectangle back through that remainder makes the image land on exactly those
  // pixels, and without smoothing they stay unblended.
  painter.resetTransform();
  const QTransform base = painter.deviceTransform();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(base.inverted().mapRect(QRectF(at)), image);
  painter.restore();
}

}  // namespace

bool ImageView::TurnedView::operator==(const TurnedView& other) const {
  return Image == other.Image && Source == other.Source && SameFloat(Degrees, other.Degrees) && W == other.W &&
         H == other.H && SourceW == other.SourceW && SourceH == other.SourceH;
}

// --- Reduced copies ----------------------------------------------------------------

ImageView::Picture ImageView::Reduction::Best(const Picture& key, const Picture& pixels, int32_t pw, int32_t ph,
                                              bool& wanted) {
  // An exact match is returned at once. Otherwise the size is noted, and wanted becomes true only
  // if it differs from the size noted before, so repeated frames don't post the same request
  // again. Meanwhile a copy of the same picture in another size is returned for the caller to
  // stretch; a copy of another picture never is.
  std::lock_guard guard(lock_);
  wanted = false;
  if (key_ == key && width_ == pw && height_ == ph) return image_;
  if (!(wanted_.Key == key && wanted_.Width == pw && wanted_.Height == ph)) {
    wanted_ = {key, pixels, pw, ph};
    wanted = true;
  }
  return key_ == key ? image_ : nullptr;
}

// Unlike Best this accepts no other size and records no wish, so a worker can ask without
// disturbing what the frames want.
ImageView::Picture ImageView::Reduction::Exact(const Picture& key, int32_t pw, int32_t ph) const {
  std::lock_guard guard(lock_);
  return key_ == key && width_ == pw && height_ == ph ? image_ : nullptr;
}

// Hands out the noted job unless one is running or the stored copy already fits. It sets busy_, so
// a job taken here must end in Store, or no further job starts.
std::optional<ImageView::Reduction::Job> ImageView::Reduction::Next() {
  std::lock_guard guard(lock_);
  if (busy_ || !wanted_.Key || !wanted_.Pixels) return std::nullopt;
  if (key_ == wanted_.Key && width_ == wanted_.Width && height_ == wanted_.Height) return std::nullopt;
  busy_ = true;
  return wanted_;
}

void ImageView::Reduction::Store(const Job& job, Picture copy) {
  std::lock_guard guard(lock_);
  // Cleared before the checks, so a failed or outdated job also makes room for the next one.
  busy_ = false;
  // A copy of a picture that is no longer wanted is dropped. A copy of the right picture in an
  // outdated size is kept, since Best can still offer it for stretching.
  if (!copy || job.Key != wanted_.Key) return;
  // The previous copy is released here.
  image_ = std::move(copy);
  key_ = job.Key;
  width_ = job.Width;
  height_ = job.Height;
  ++made_;
}

int32_t ImageView::Reduction::Made() const {
  std::lock_guard guard(lock_);
  return made_;
}

// Starts the noted reduction on the pool, if there is one to start. The finished job calls this
// again, so sizes requested while it ran collapse into one follow-up job for the latest.
void ImageView::MakeReduction(const std::shared_ptr<Reduction>& cache) {
  std::optional<Reduction::Job> job = cache->Next();
  if (!job) return;
  QPointer<ImageView> view(this);
  QThreadPool::globalInstance()->start([view, cache, job = *job] {
    Picture copy;
    try {
      copy = std::make_shared<const PixelBuffer>(Resample::Downscale(*job.Pixels, job.Width, job.Height));
    } catch (const std::exception& error) {
      Trace::Write(std::string("[Warning] ") + error.what());
    }
    // Post isn't used here because it skips its action when the view is gone, while Store has to
    // clear busy_ in the shared cache in any case.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [view, cache, job, copy] {
          cache->Store(job, copy);
          if (!view) return;
          view->MakeReduction(cache);  // a newer size may be wanted by now
          view->Invalidate();
        },
        Qt::QueuedConnection);
  });
}

// --- Layers of large pictures ------------------------------------------------------

// The device pixels of a large picture, drawn on a worker exactly as a frame
// would draw them, one layer at a time; a frame lays the finished layer down
// and, while the layer of a new picture is being drawn, the previous one.
struct ImageView::Layers {
  // All that decides a layer's pixels. Covered is the visible device rectangle, so a pan, a zoom
  // or a changed clip gives a different key and asks for a new layer.
  struct Key {
    Picture Of;
    QRectF Target;
    QTransform Device;
    QRect Covered;
    bool Live = false;
    bool operator==(const Key& other) const {
      return Of == other.Of && Target == other.Target && Device == other.Device && Covered == other.Covered &&
             Live == other.Live;
    }
  };
  // Holds what the worker needs to draw without reading the view. Pixels is null for a live
  // picture, which is drawn by sampling alone.
  struct Job {
    Key For;
    Picture Pixels;
    double Zoom = 1;
    std::shared_ptr<Reduction> Copies;
  };
  // Guards the fields below, which drawings and the application's thread both read and write. It
  // is released before painting, so a slow blit does not hold up a finished layer.
  std::mutex Lock;
  // Describes Image, and the two change together under the lock; with a null Image it has no
  // meaning.
  Key Have;
  QImage Image;
  std::optional<Job> Wanted;
  bool Busy = false;
  // The picture the last frame showed.
  Picture Shown;
};

// Tells whether a large picture is still waiting for its first appearance, while a frame shows the
// previous one or none. The early exits cover the cases in which Prepare hands out no layers, and
// a live picture, for which Shown would not be Image.
bool ImageView::Preparing() const {
  if (!Image || Turned || Live || Split || ShowSource) return false;
  if (static_cast<int64_t>(Image->Width) * Image->Height <= DirectPixels) return false;
  std::lock_guard guard(layers_->Lock);
  return layers_->Shown != Image;
}

// --- Construction and the view's geometry -------------------------------------------

int64_t ImageView::SteadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ImageView::ImageView(QQuickItem* parent) : SkiaControl(parent), layers_(std::make_shared<Layers>()) {
  // The interval sets only how smoothly a glide moves. GlideStep works out the position from
  // elapsed time, so late ticks don't shorten the way.
  glideTimer_.setInterval(15);
  connect(&glideTimer_, &QTimer::timeout, this, [this] { GlideStep(); });
  setClip(true);
  setAcceptedMouseButtons(Qt::LeftButton | Qt::MiddleButton);
  setAcceptHoverEvents(true);
}

ImageView::~ImageView() = default;

void ImageView::SetImage(Picture picture) {
  // Compared before the old picture is replaced. A picture of the same size keeps the offsets, so
  // an edited version appears in the same place; another size is centred at the current zoom.
  const bool same = Image && picture && Image->Width == picture->Width && Image->Height == picture->Height;
  Image = std::move(picture);
  if (!same) Centre();
  Invalidate();
}

void ImageView::SetVector(Vectors vector) {
  if (SameVector(vector, Vector)) return;
  Vector = std::move(vector);
  // The raster belongs to the old shapes, and the next frame above zoom 1 asks for a new one.
  LastRendered.reset();
  Invalidate();
}

// The whole picture in view units, which may reach beyond the view. A turned view brings its own
// size, so the geometry follows the turned outline and not the original.
QRectF ImageView::ImageRect() const {
  if (!Image) return {0, 0, 0, 0};
  const double w = Turned ? Turned->W : Image->Width, h = Turned ? Turned->H : Image->Height;
  return {OffsetX, OffsetY, w * Zoom, h * Zoom};
}

QRectF ImageView::VisibleRect() const {
  const QRectF r = ImageRect();
  const double left = std::max(r.left(), 0.0), top = std::max(r.top(), 0.0);
  const double right = std::min(r.right(), width()), bottom = std::min(r.bottom(), height());
  // Written as a negated test so that NaN edges, for which comparisons are false, also give the
  // empty rectangle.
  if (!(right > left && bottom > top)) return {0, 0, 0, 0};
  return {left, top, right - left, bottom - top};
}

void ImageView::Fit() {
  if (!Image || width() <= 0) return;
  // The smaller ratio lets both sides fit. A 1600 x 900 picture in an 800 x 600 view gets min(0.5,
  // 0.667) = 0.5, with offsets 0 and (600 - 450) / 2 = 75. Small pictures are enlarged, up to
  // MaxZoom.
  Zoom = std::clamp(std::min(width() / Image->Width, height() / Image->Height), MinZoom, MaxZoom);
  OffsetX = (width() - Image->Width * Zoom) / 2;
  OffsetY = (height() - Image->Height * Zoom) / 2;
  ResetSplit();
  emit zoomChanged(Zoom);
  emit viewChanged();
  Invalidate();
}

void ImageView::ActualSize() {
  if (!Image) return;
  Zoom = 1;
  OffsetX = (width() - Image->Width) / 2;
  OffsetY = (height() - Image->Height) / 2;
  ResetSplit();
  emit zoomChanged(1);
  emit viewChanged();
  Invalidate();
}

// The split's place within the picture, from 0 to 1. Methods that move or scale the picture read
// it before changing the offsets and hand it to ApplySplitFraction afterwards, so the line stays
// on the same part of the picture.
double ImageView::SplitFraction() const {
  const QRectF r = ImageRect();
  if (r.width() <= 0) return 0.5;
  return std::clamp((SplitX - r.x()) / r.width(), 0.0, 1.0);
}

void ImageView::ApplySplitFraction(double fraction) {
  const QRectF r = ImageRect();
  SplitX = r.x() + fraction * r.width();
}

// Keeps the picture point under the given view point in place. With OffsetX 100, zoom 2 and x =
// 300 the picture point is (300 - 100) / 2 = 100; at zoom 4 the new offset is 300 - 400 = -100.
void ImageView::ZoomAt(double zoom, QPointF point) {
  if (!Image) return;
  glideTimer_.stop();
  zoom = std::clamp(zoom, MinZoom, MaxZoom);
  // Snaps to 1 near it, because repeated multiplying and dividing rarely lands there exactly, and
  // Prepare and the drawing treat zoom above, at and below 1 differently.
  if (zoom > 0.995 && zoom < 1.005) zoom = 1;
  const QPointF q = (point - QPointF(OffsetX, OffsetY)) / Zoom;
  const double fraction = SplitFraction();
  OffsetX = point.x() - q.x() * zoom;
  OffsetY = point.y() - q.y() * zoom;
  Zoom = zoom;
  ApplySplitFraction(fraction);
  ClampSplit();
  // A pan by nothing applies the pan limits to the new size, since zooming out at a far point can
  // leave too little of the picture in view.
  PanBy(0, 0);
  emit zoomChanged(Zoom);
  emit viewChanged();
  Invalidate();
}

void ImageView::ZoomBy(int direction, double amount, QPointF point) {
  if (!Image) return;
  // The exponential makes steps in and out cancel, and small amounts add up to the same factor as
  // one large one. The largest amount, 0.25, gives exp(0.225), about 1.25.
  const double k = std::exp(0.9 * std::clamp(amount, 0.0, 0.25));
  ZoomAt(direction > 0 ? Zoom * k : Zoom / k, point);
}

void ImageView::WheelZoom(int direction, QPointF point) {
  if (!Image) return;
  const int64_t now = Now();
  // A turn of direction or a pause of more than 700 ms starts again with the smallest step.
  if (direction != lastDirection_ || now - lastWheel_ > WheelResetMs) wheelSteps_ = 0;
  lastDirection_ = direction;
  lastWheel_ = now;
  static constexpr double Steps[] = {0.12, 0.15, 0.18, 0.20};
  // Successive steps grow from 12 to 20 percent and stay there. From zoom 1, one step in gives
  // 1.12, and one step back divides by the same 1.12 because the count has restarted.
  const double step = Steps[std::min(wheelSteps_, 3)];
  ++wheelSteps_;
  ZoomAt(direction > 0 ? Zoom * (1 + step) : Zoom / (1 + step), point);
}

// Moves the picture at unchanged zoom so that its centre lies on the point. No pan limits apply
// here; PanBy works them out first and then calls this.
void ImageView::CentreAt(QPointF point) {
  if (!Image) return;
  const double fraction = SplitFraction();
  const QPointF shift = point - ImageRect().center();
  OffsetX += shift.x();
  OffsetY += shift.y();
  ApplySplitFraction(fraction);
  ClampSplit();
  emit viewChanged();
  Invalidate();
}

void ImageView::Centre() { CentreAt({width() / 2, height() / 2}); }

// For actions that change the picture's size or zoom: the centre is read before the action and
// restored after it, so the picture grows or shrinks around its middle.
void ImageView::KeepCentre(const std::function<void()>& action) {
  if (!Image) return;
  const QPointF centre = ImageRect().center();
  action();
  CentreAt(centre);
}

void ImageView::PanBy(double dx, double dy) {
  if (!Image) return;
  const QRectF r = ImageRect();
  // The stretch that has to stay in view: a quarter of the view, or the whole picture if it is
  // narrower. For a view 800 wide and a picture 1000 wide this is 200, so the centre may lie
  // between -300 and 1100; at -300 the right edge is at 200.
  const double mx = std::isnan(r.width()) ? r.width() : std::min(r.width(), width() / 4);
  const double my = std::isnan(r.height()) ? r.height() : std::min(r.height(), height() / 4);
  const double cx = Clamp(r.center().x() + dx, mx - r.width() / 2, width() - mx + r.width() / 2);
  const double cy = Clamp(r.center().y() + dy, my - r.height() / 2, height() - my + r.height() / 2);
  CentreAt({cx, cy});
}

void ImageView::ResetSplit() { SplitX = ImageRect().center().x(); }

void ImageView::ClampSplit() {
  const QRectF v = VisibleRect();
  // With nothing visible there is no range to clamp to, and SplitX keeps its value.
  if (v.width() > 0 && v.height() > 0) SplitX = std::clamp(SplitX, v.left(), v.right());
}

bool ImageView::IsOnSplit(QPointF point) const {
  // The line can be grabbed up to three units to either side, though only where it crosses the
  // visible part of the picture.
  if (!Split || !Image || std::abs(point.x() - SplitX) > 3) return false;
  const QRectF v = VisibleRect();
  return v.width() > 0 && v.height() > 0 && point.x() >= v.left() && point.x() <= v.right() && point.y() >= v.top() &&
         point.y() <= v.bottom();
}

// --- Dragging and gliding --------------------------------------------------------

void ImageView::DragTo(QPointF point) {
  const QPointF d = point - lastPointer_;
  lastPointer_ = point;
  const int64_t now = Now();
  // Each sample pairs a movement with the time since the move before it, or since the press for
  // the first. Both lists have to stay the same length, as Velocity reads them by one index.
  sampleTime_.push_back(static_cast<double>(now - lastMove_));
  sampleDelta_.push_back(d);
  if (sampleTime_.size() > MaxSamples) {
    sampleTime_.erase(sampleTime_.begin());
    sampleDelta_.erase(sampleDelta_.begin());
  }
  lastMove_ = now;
  PanBy(d.x(), d.y());
}

// Looks back from now over ever longer spans and returns the fastest mean, in units per
// millisecond. If the last move was 10 ms ago, and the latest samples are 20 units in 10 ms and 4
// units in 10 ms, the means are 20 / 20 = 1.0 and 24 / 30 = 0.8, so the result is 1.0.
QPointF ImageView::Velocity() const {
  // Time at rest counts too, so holding still before the release lowers the speed, and after 350
  // ms there is no glide at all.
  double t = static_cast<double>(Now() - lastMove_);
  if (t > VelocityWindowMs) return {0, 0};
  QPointF result(0, 0), sum(0, 0);
  for (size_t i = sampleTime_.size(); i-- > 0;) {
    // The newest sample is counted even when it alone exceeds the window; older ones end the
    // search as soon as they would.
    if (i + 1 != sampleTime_.size() && t + sampleTime_[i] > VelocityWindowMs) break;
    t += sampleTime_[i];
    sum += sampleDelta_[i];
    // Moves within the same millisecond add no time, and the division has to wait until some has
    // passed.
    if (t > 0) {
      const QPointF mean = sum / t;
      if (Length(mean) > Length(result)) result = mean;
    }
  }
  return result;
}

void ImageView::StartGlide() {
  QPointF v = Velocity();
  const double length = Length(v);
  // Slow releases leave the picture where it is, and fast ones keep their direction but are capped
  // at 1.5 units per millisecond.
  if (length < 0.05) return;
  if (length > 1.5) v *= 1.5 / length;
  glideVelocity_ = v;
  glideDone_ = {0, 0};
  glideStart_ = Now();
  glideTimer_.start();
}

void ImageView::GlideStep() {
  const double u = std::min(1.0, static_cast<double>(Now() - glideStart_) / 1000);
  // The distance for a speed that falls as (1 - u) squared over one second, so the glide starts at
  // the release speed and ends at rest. Halfway s is 1000 * 0.875 / 3, about 292, and at the end
  // about 333; the top speed of 1.5 therefore travels 500 units.
  const double s = 1000 * (1 - std::pow(1 - u, 3)) / 3;
  const QPointF target = glideVelocity_ * s;
  const QPointF step = target - glideDone_;
  PanBy(step.x(), step.y());
  // The planned way is recorded even if the pan limits cut the step short, so the blocked part
  // isn't made up for in later steps.
  glideDone_ = target;
  const QRectF r = ImageRect();
  const bool inView = std::min(r.right(), width()) > std::max(r.left(), 0.0) &&
                      std::min(r.bottom(), height()) > std::max(r.top(), 0.0);
  if (!(u < 1 && inView)) glideTimer_.stop();
}

// --- Pointer input ------------------------------------------------------------------

void ImageView::Press(Qt::MouseButton button, QPointF point) {
  // The middle button recentres the picture. The left one begins either a split drag or a pan,
  // never both, and stops a running glide in any case.
  if (!Image) return;
  if (button == Qt::MiddleButton) {
    glideTimer_.stop();
    Centre();
    return;
  }
  if (button != Qt::LeftButton) return;
  glideTimer_.stop();
  pressButton_ = button;
  lastPointer_ = point;
  DraggingSplit = IsOnSplit(point);
  Panning = !DraggingSplit;
  // Samples of an earlier drag would otherwise enter the speed of this one.
  sampleTime_.clear();
  sampleDelta_.clear();
  lastMove_ = Now();
  if (Panning) setCursor(Qt::SizeAllCursor);
}

// Serves both dragging and plain hovering; without a drag it only chooses the cursor.
void ImageView::Move(QPointF point) {
  if (DraggingSplit) {
    SplitX = point.x();
    ClampSplit();
    Invalidate();
  } else if (Panning) {
    DragTo(point);
  } else {
    setCursor(IsOnSplit(point) ? Qt::SizeHorCursor : Qt::ArrowCursor);
  }
}

void ImageView::Release(Qt::MouseButton button, QPointF point) {
  if (Panning && button == Qt::LeftButton && pressButton_ == Qt::LeftButton) {
    // The release may carry a position that no move reported, and this last stretch belongs to the
    // pan and its speed.
    if (point != lastPointer_) DragTo(point);
    StartGlide();
  }
  if (Panning) setCursor(Qt::ArrowCursor);
  DraggingSplit = Panning = false;
  pressButton_ = Qt::NoButton;
}

void ImageView::wheelEvent(QWheelEvent* event) {
  if (ToolWheel && ToolWheel()) {
    event->accept();
    return;
  }
  if (!Image) {
    event->ignore();
    return;
  }
  // Ends a pan in progress, so that the coming release starts no glide after the zoom.
  Panning = false;
  glideTimer_.stop();
  WheelZoom(event->angleDelta().y() > 0 ? 1 : -1, event->position());
  event->accept();
}

void ImageView::mousePressEvent(QMouseEvent* event) {
  if (ToolPress && ToolPress(*event)) {
    event->accept();
    return;
  }
  Press(event->button(), event->position());
  event->accept();
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
  if (ToolMove && ToolMove(event->position(), event->modifiers())) return;
  Move(event->position());
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
  if (ToolRelease && ToolRelease(*event)) return;
  Release(event->button(), event->position());
}

void ImageView::mouseUngrabEvent() {
  // Once the grab is lost no release follows, so states that last while a button is held have to
  // end here.
  ShowSource = DraggingSplit = Panning = false;
  Invalidate();
}

void ImageView::hoverMoveEvent(QHoverEvent* event) {
  if (ToolMove && ToolMove(event->position(), event->modifiers())) return;
  Move(event->position());
}

void ImageView::hoverEnterEvent(QHoverEvent* event) {
  if (ToolHover) ToolHover(true);
  SkiaControl::hoverEnterEvent(event);
}

void ImageView::hoverLeaveEvent(QHoverEvent* event) {
  if (ToolHover) ToolHover(false);
  SkiaControl::hoverLeaveEvent(event);
}

void ImageView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  SkiaControl::geometryChange(newGeometry, oldGeometry);
  // A new size refits the picture and gives up the user's zoom and position; a mere move of the
  // control leaves them alone.
  if (newGeometry.size() != oldGeometry.size()) Fit();
}

// --- Shape rasters ------------------------------------------------------------------

std::optional<QRectF> ImageView::ShapeRegion(QRectF part, float width, float height, float scale) {
  // Tries the widest margin first, as a larger raster survives more panning. A part of 1000 x 800
  // at scale 2 well inside the picture would need 4000 x 3200 pixels with half margins, which is
  // too many, but 3000 x 2400 with quarter margins fits. If even the bare part is too large there
  // is no raster.
  for (const double margin : {0.5, 0.25, 0.0}) {
    const double mx = margin * part.width(), my = margin * part.height();
    const double left = std::max(0.0, part.left() - mx), top = std::max(0.0, part.top() - my);
    const double right = std::min<double>(width, part.right() + mx);
    const double bottom = std::min<double>(height, part.bottom() + my);
    if (!(right > left && bottom > top)) continue;
    const double dw = (right - left) * scale, dh = (bottom - top) * scale;
    if (dw * dh <= MaxShapePixels && dw <= MaxShapeSide && dh <= MaxShapeSide)
      return QRectF(left, top, right - left, bottom - top);
  }
  return std::nullopt;
}

PixelBuffer ImageView::Rasterize(const VectorPicture& vector, float width, float scale, QRectF region) {
  const int pw = std::max(1, static_cast<int>(std::ceil(region.width() * scale)));
  const int ph = std::max(1, static_cast<int>(std::ceil(region.height() * scale)));
  PixelBuffer raster(pw, ph);
  Canvas canvas(raster);
  // Scales to device pixels and shifts the region's corner to the raster's origin: a region
  // starting at 50 with scale 2 is moved by -100.
  const Matrix matrix = Matrix::Affine(scale, 0.0f, static_cast<float>(-region.left() * scale), 0.0f, scale,
                                       static_cast<float>(-region.top() * scale));
  vector.Rasterize(canvas, width / static_cast<float>(vector.Width), matrix, true);
  canvas.Flush();
  return raster;
}

void ImageView::Want(Vectors vector, float width, float height, float scale, QRectF part) {
  wanted_ = {true, std::move(vector), width, height, scale, part};
  // A running timer is not restarted. Continuous zooming thus can't put the rendering off forever,
  // and when the timer fires it uses the latest request.
  if (Waiting) return;
  Waiting = true;
  QTimer::singleShot(DebounceMs, this, [this] {
    Waiting = false;
    RenderShapes();
  });
}

void ImageView::RenderShapes() {
  if (Rendering || !wanted_.Pending) return;
  const WantedShapes request = wanted_;
  // The shapes may have been replaced during the delay, and a raster of the old ones would be
  // discarded anyway.
  if (!SameVector(request.Vector, Vector) || !request.Vector) return;
  const std::optional<QRectF> region = ShapeRegion(request.Part, request.W, request.H, request.Scale);
  if (!region) return;
  Rendering = true;
  QPointer<ImageView> view(this);
  QThreadPool::globalInstance()->start([view, request, region = *region] {
    Picture image;
    try {
      image = std::make_shared<const PixelBuffer>(Rasterize(*request.Vector, request.W, request.Scale, region));
    } catch (const std::exception& error) {
      Trace::Write(std::string("[Warning] ") + error.what());
    }
    Post(view, [request, region, image](ImageView& self) {
      if (image && SameVector(request.Vector, self.Vector))
        self.LastRendered = Rendered{request.Vector, image, region, request.W, request.H, request.Scale};
      // Reset even if the raster failed or is outdated, or no other could start. The redraw then
      // checks the new raster against the current view and asks again if it doesn't cover it.
      self.Rendering = false;
      self.Invalidate();
    });
  });
}

// --- Drawing ------------------------------------------------------------------------

struct ImageView::Snapshot {
  double W = 0, H = 0;
  Picture Image;
  std::optional<TurnedView> Turned;
  Picture Live, Pixels;
  Vectors Vector;
  std::optional<Rendered> Last;
  Picture ShowSource, SplitPicture, SplitPixels, Source;
  DrawDelegate Overlay;
  double Zoom = 1, OffsetX = 0, OffsetY = 0;
  float SplitX = 0;
  QSizeF LiveSize;
  QRectF Visible;
  QColor Background;
  std::shared_ptr<Reduction> ImageCopies, SourceCopies;
  std::shared_ptr<Layers> Layer;  // set when the main picture is drawn from layers
  QPointer<ImageView> View;

  // Per drawing.
  QRectF D;
  // Device pixels per view unit, read from the painter at the start of Draw; raster and copy sizes
  // depend on it.
  double S = 1;

  void Draw(QPainter& painter);
  void DrawPicture(QPainter& painter, const Picture& picture, const Picture& pixels, const QRectF& target,
                   const std::shared_ptr<Reduction>& copies) const;
  // On a worker the reduced copy is made in place instead of waited for.
  void DrawDirect(QPainter& painter, const Picture& picture, const Picture& pixels, const QRectF& target,
                  const std::shared_ptr<Reduction>& copies, bool onWorker) const;
  void DrawLayered(QPainter& painter, const Picture& picture, const Picture& pixels, const QRectF& target,
                   bool live = false) const;
  void DrawTurned(QPainter& painter, const Picture& picture, int32_t w, int32_t h,
                  const std::shared_ptr<Reduction>& copies) const;
  void DrawMain(QPainter& painter) const;
  void DrawSplit(QPainter& painter) const;
  bool DrawVector(QPainter& painter) const;
};

void ImageView::Snapshot::DrawPicture(QPainter& painter, const Picture& picture, const Picture& pixels,
                                      const QRectF& target, const std::shared_ptr<Reduction>& copies) const {
  DrawDirect(painter, picture, pixels, target, copies, false);
}

void ImageView::Snapshot::DrawLayered(QPainter& painter, const Picture& picture, const Picture& pixels,
                                      const QRectF& target, bool live) const {
  const auto direct = [&] {
    if (live) SampledDraw::DrawInto(painter, *picture, target, SamplingOptions::Linear(MipmapMode::Linear));
    else DrawPicture(painter, picture, pixels, target, ImageCopies);
  };
  if (!Layer) return direct();
  const QTransform device = painter.deviceTransform();
  // Narrowed to the device and the clip, so a layer holds only pixels that can be seen, however
  // far the picture is zoomed in.
  QRectF covered = device.mapRect(target);
  covered &= QRectF(0, 0, painter.device()->width(), painter.device()->height());
  if (painter.hasClipping()) covered &= device.mapRect(painter.clipBoundingRect());
  // Rounded outwards to whole pixels, so partly covered edges are included: from 10.3 to 20.2
  // becomes 10 to 21.
  const int left = static_cast<int>(std::floor(covered.left())), top = static_cast<int>(std::floor(covered.top()));
  const int right = static_cast<int>(std::ceil(covered.right())), bottom = static_cast<int>(std::ceil(covered.bottom()));
  if (right <= left || bottom <= top) return;
  const Layers::Key key{picture, target, device, QRect(left, top, right - left, bottom - top), live};
  std::unique_lock guard(Layer->Lock);
  if (!Layer->Image.isNull() && Layer->Have == key) {
    // QImage shares its pixels, so this copy is cheap and stays valid if a new layer is stored
    // after the lock is released.
    const QImage image = Layer->Image;
    Layer->Shown = picture;
    guard.unlock();
    return Blit(painter, image, key.Covered);
  }
  // Posted once per key; frames that repeat the same view find their request already noted.
  if (!(Layer->Wanted && Layer->Wanted->For == key)) {
    Layer->Wanted = Layers::Job{key, pixels, Zoom, ImageCopies};
    Post(View, [layers = Layer](ImageView& view) { MakeLayer(&view, layers); });
  }
  if (!Layer->Image.isNull() && Layer->Have.Of != picture) {
    // The previous picture stays until the new one's layer is drawn.
    const QImage image = Layer->Image;
    const QRect at = Layer->Have.Covered;
    // Records the old picture as the one shown, which keeps Preparing true until the new one
    // appears.
    Layer->Shown = Layer->Have.Of;
    guard.unlock();
    return Blit(painter, image, at);
  }
  // The same picture moved or zoomed, or the first one: drawn as it is.
  Layer->Shown = picture;
  guard.unlock();
  direct();
}

void ImageView::Snapshot::DrawDirect(QPainter& painter, const Picture& picture, const Picture& pixels,
                                     const QRectF& target, const std::shared_ptr<Reduction>& copies,
                                     bool onWorker) const {
  const int32_t pw = static_cast<int32_t>(std::nearbyint(target.width() * S));
  const int32_t ph = static_cast<int32_t>(std::nearbyint(target.height() * S));
  const int64_t area = static_cast<int64_t>(picture->Width) * picture->Height;
  // Reduced copies serve pictures of up to 16 million pixels shown below zoom 1, and only when
  // their pixels were handed over: 4000 x 3000 qualifies, 6000 x 4000 does not.
  if (Zoom < 1 && pixels && area <= MaxCopyPixels && pw > 0 && ph > 0) {
    if (onWorker) {
      Picture copy = copies->Exact(picture, pw, ph);
      // A worker holds up no frame, so it can reduce the picture here. The result goes straight
      // into the layer and not into the shared cache.
      if (!copy) copy = std::make_shared<const PixelBuffer>(Resample::Downscale(*pixels, pw, ph));
      SampledDraw::DrawInto(painter, *copy, target, SamplingOptions::Mitchell());
      return;
    }
    bool wanted = false;
    const Picture copy = copies->Best(picture, pixels, pw, ph, wanted);
    // MakeReduction belongs to the view, so the request goes there through the queue and not from
    // the drawing itself.
    if (wanted) Post(View, [copies](ImageView& view) { view.MakeReduction(copies); });
    if (copy) {
      SampledDraw::DrawInto(painter, *copy, target, SamplingOptions::Mitchell());
      return;
    }
    // Until the worker has made the copy, the picture itself is minified,
    // plainly: building mipmaps here would be the slow reduction again.
    SampledDraw::DrawInto(painter, *picture, target, SamplingOptions::Linear());
    return;
  }
  SampledDraw::DrawInto(painter, *picture, target,
                        pw < picture->Width ? SamplingOptions::Linear(MipmapMode::Linear) : SamplingOptions::Mitchell());
}

void ImageView::Snapshot::DrawTurned(QPainter& painter, const Picture& picture, int32_t w, int32_t h,
                                     const std::shared_ptr<Reduction>& copies) const {
  painter.save();
  const QPointF c = D.center();
  QPainterPath clip;
  // The clip is an upright rectangle around the centre, and the corners of the picture that turn
  // out of it are cut off.
  clip.addRect(CentredOn(c, w * Zoom, h * Zoom));
  painter.setClipPath(clip, Qt::IntersectClip);
  // A reduced picture is turned from its reduced copy, which a worker makes,
  // so that a frame never samples the whole picture while the angle moves.
  Picture drawn = picture;
  SamplingOptions sampling = SamplingOptions::Linear(MipmapMode::Linear);
  const int32_t pw = static_cast<int32_t>(std::nearbyint(picture->Width * Zoom * S));
  const int32_t ph = static_cast<int32_t>(std::nearbyint(picture->Height * Zoom * S));
  const int64_t area = static_cast<int64_t>(picture->Width) * picture->Height;
  if (Zoom < 1 && copies && area <= MaxCopyPixels && pw > 0 && ph > 0) {
    bool wanted = false;
    const Picture copy = copies->Best(picture, picture, pw, ph, wanted);
    if (wanted) Post(View, [copies](ImageView& view) { view.MakeReduction(copies); });
    if (copy) drawn = copy;
    else sampling = SamplingOptions::Linear();  // mipmaps here would be the slow reduction again
  }
  QTransform placement = QTransform::fromTranslate(-drawn->Width / 2.0, -drawn->Height / 2.0);
  // Relates to the size of what is drawn, so a copy and the original fill the same space. For a
  // picture 4000 wide at zoom 0.25, the original is scaled by 0.25 and a copy 1000 wide by 0.25 *
  // 4000 / 1000 = 1.
  placement *= QTransform::fromScale(Zoom * picture->Width / drawn->Width, Zoom * picture->Height / drawn->Height);
  QTransform turn;
  turn.rotate(Turned->Degrees);
  // In Qt's products the left factor applies first: centre on the origin, scale, turn, then move
  // to the view's centre point. Turning before the first shift would swing the picture around its
  // corner.
  placement = placement * turn * QTransform::fromTranslate(c.x(), c.y());
  SampledDraw::Draw(painter, *drawn, placement, sampling);
  painter.restore();
}

// Returns true when nothing remains to be drawn, either because the raster was used or because no
// part is visible. False sends DrawMain on to the pixel picture, which stands in until the shapes
// are ready.
bool ImageView::Snapshot::DrawVector(QPainter& painter) const {
  if (!Vector) return false;
  const double left = std::max(D.left(), 0.0), top = std::max(D.top(), 0.0);
  const double right = std::min(D.right(), W), bottom = std::min(D.bottom(), H);
  if (!(right > left && bottom > top)) return true;
  const QRectF part(left - D.left(), top - D.top(), right - left, bottom - top);
  const float s = static_cast<float>(S);
  // The raster fits only the same shapes, scale and picture size, and it has to contain the
  // visible part. The tolerance of 0.01 absorbs rounding, including that of the sizes kept as
  // floats.
  if (Last && SameVector(Last->Of, Vector) && Last->Scale == s && std::abs(Last->W - D.width()) < 0.01 &&
      std::abs(Last->H - D.height()) < 0.01 && part.left() >= Last->Part.left() - 0.01 &&
      part.top() >= Last->Part.top() - 0.01 && part.right() <= Last->Part.right() + 0.01 &&
      part.bottom() <= Last->Part.bottom() + 0.01) {
    // Measured from the raster's own pixels, since its size was rounded up. A region 100.3 wide at
    // scale 2 has 201 pixels and is drawn 100.5 wide, so each pixel keeps its size and nearest
    // sampling suffices.
    const QRectF target(D.left() + Last->Part.left(), D.top() + Last->Part.top(), Last->Image->Width / S,
                        Last->Image->Height / S);
    SampledDraw::DrawInto(painter, *Last->Image, target, SamplingOptions::Nearest());
    return true;
  }
  Post(View, [vector = Vector, w = static_cast<float>(D.width()), h = static_cast<float>(D.height()), s,
              part](ImageView& view) { view.Want(vector, w, h, s, part); });
  return false;
}

void ImageView::Snapshot::DrawMain(QPainter& painter) const {
  if (Turned && !Live) return DrawTurned(painter, Turned->Image, Turned->W, Turned->H, ImageCopies);
  // The live picture may have another resolution, so it is stretched to the size Prepare took from
  // the source, or from the image if there is none.
  if (Live) return DrawLayered(painter, Live, nullptr, CentredOn(D.center(), LiveSize.width(), LiveSize.height()), true);
  if (DrawVector(painter)) {
    if (Layer) {
      std::lock_guard guard(Layer->Lock);
      // The shapes bypass DrawLayered, which otherwise records this, and Preparing would go on
      // reporting true.
      Layer->Shown = Image;
    }
    return;
  }
  DrawLayered(painter, Image, Pixels, D);
}

void ImageView::Snapshot::DrawSplit(QPainter& painter) const {
  painter.save();
  // The source is clipped to the left of the line and the main picture to the right, each within
  // its own save and restore, as the clips would otherwise intersect to nothing.
  painter.setClipRect(QRectF(0, 0, SplitX, H), Qt::IntersectClip);
  if (Turned) DrawTurned(painter, SplitPicture, Turned->SourceW, Turned->SourceH, SourceCopies);
  else
    DrawPicture(painter, SplitPicture, SplitPixels,
                CentredOn(D.center(), SplitPicture->Width * Zoom, SplitPicture->Height * Zoom), SourceCopies);
  painter.restore();
  painter.save();
  painter.setClipRect(QRectF(SplitX, 0, W - SplitX, H), Qt::IntersectClip);
  DrawMain(painter);
  painter.restore();
  if (!(Visible.width() > 0 && Visible.height() > 0)) return;
  // The handle: a white bar over its blurred shadow, one unit lower.
  const double sigma = 2;
  // Three sigmas of room on every side let the blur fade out before the edge of its bitmap. At S =
  // 1 the area is 3 + 2 * 6 = 15 wide, and the bar fills columns 6 to 8.
  const double margin = 3 * sigma;
  const QRectF shadow(SplitX - 1.5, Visible.top() + 1, 3, Visible.height());
  const QRectF area = shadow.adjusted(-margin, -margin, margin, margin);
  const int bw = std::max(1, static_cast<int>(std::ceil(area.width() * S)));
  const int bh = std::max(1, static_cast<int>(std::ceil(area.height() * S)));
  PixelBuffer bar(bw, bh);
  const int x0 = static_cast<int>(std::lround(margin * S)), x1 = bw - x0;
  const int y0 = static_cast<int>(std::lround(margin * S)), y1 = bh - y0;
  for (int y = std::max(0, y0); y < std::min(bh, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(bw, x1); ++x) bar.Pixels[static_cast<size_t>(y) * bw + x] = 0xD9000000u;
  SampledDraw::DrawInto(painter, Resample::Blur(bar, static_cast<float>(sigma * S)), area, SamplingOptions::Linear());
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillRect(QRectF(SplitX - 1.5, Visible.top(), 3, Visible.height()), Qt::white);
}

void ImageView::Snapshot::Draw(QPainter& painter) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(0, 0, W, H), 15, 15);
  painter.setClipPath(rounded, Qt::IntersectClip);
  painter.fillRect(QRectF(0, 0, W, H), Background);
  const double w = Turned ? Turned->W : Image->Width, h = Turned ? Turned->H : Image->Height;
  // D and S have to be set before any of the drawing methods below run, since they all build on
  // them.
  D = QRectF(OffsetX, OffsetY, w * Zoom, h * Zoom);
  S = painter.deviceTransform().m11();
  // Showing the source replaces everything else, including the split and the overlay.
  if (ShowSource) {
    DrawPicture(painter, ShowSource, Source,
                CentredOn(D.center(), ShowSource->Width * Zoom, ShowSource->Height * Zoom), SourceCopies);
  } else {
    if (SplitPicture) DrawSplit(painter);
    else DrawMain(painter);
    if (Overlay) Overlay(painter);
  }
  painter.restore();
}

// Starts the wanted layer unless one is in progress or it already exists. It needs no live view,
// as the shared layers hold all of its state.
void ImageView::MakeLayer(QPointer<ImageView> view, const std::shared_ptr<Layers>& layers) {
  std::unique_lock guard(layers->Lock);
  if (layers->Busy || !layers->Wanted) return;
  if (!layers->Image.isNull() && layers->Have == layers->Wanted->For) return;
  layers->Busy = true;
  const Layers::Job job = *layers->Wanted;
  guard.unlock();
  QThreadPool::globalInstance()->start([view, layers, job] {
    QImage image;
    try {
      const QRect& at = job.For.Covered;
      image = QImage(at.size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      // Keeps the frame's device transform and only shifts the covered corner to the image's
      // origin, so the pixels match those a frame would have drawn there.
      painter.setTransform(job.For.Device * QTransform::fromTranslate(-at.left(), -at.top()));
      // A bare snapshot is enough: on a worker DrawDirect reads just Zoom and S from it.
      Snapshot drawing;
      drawing.Zoom = job.Zoom;
      drawing.S = painter.deviceTransform().m11();
      if (job.For.Live)
        SampledDraw::DrawInto(painter, *job.For.Of, job.For.Target, SamplingOptions::Linear(MipmapMode::Linear));
      else
        drawing.DrawDirect(painter, job.For.Of, job.Pixels, job.For.Target, job.Copies, true);
    } catch (const std::exception& error) {
      Trace::Write(std::string("[Warning] ") + error.what());
      // A null image marks the failure, and the completion below still runs to clear Busy.
      image = QImage();
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [view, layers, job, image] {
          {
            std::lock_guard lock(layers->Lock);
            layers->Busy = false;
            // A layer that is no longer wanted is dropped, because the view has moved on or shows
            // another picture; the call below then starts the one wanted now.
            if (!image.isNull() && layers->Wanted && layers->Wanted->For == job.For) {
              layers->Have = job.For;
              layers->Image = image;
              layers->Wanted.reset();  // lets the picture go once no step holds it
            }
          }
          if (!view) return;
          // Called after the inner block has released the lock, as MakeLayer takes it again and a
          // std::mutex can't be locked twice by one thread.
          MakeLayer(view, layers);  // a newer layer may be wanted by now
          view->Invalidate();
        },
        Qt::QueuedConnection);
  });
}

SkiaControl::DrawDelegate ImageView::Prepare(QSizeF size) {
  if (!Image) return nullptr;
  auto snap = std::make_shared<Snapshot>();
  snap->W = size.width();
  snap->H = size.height();
  snap->Image = Image;
  snap->Turned = Turned;
  snap->Live = Live;
  snap->Pixels = Pixels;
  // Shapes are drawn only when magnified. At zoom 1 or below the pixel picture is used, and the
  // next line lets go of the raster.
  if (Zoom > 1 && !Turned && !Live) snap->Vector = Vector;
  if (Zoom <= 1) LastRendered.reset();
  snap->Last = LastRendered;
  if (ShowSource) snap->ShowSource = SourceImage;
  if (Split) {
    // A turned view compares with its own source picture. If there is none, SplitPicture stays
    // null and Draw falls back to the main picture alone.
    snap->SplitPicture = Turned ? Turned->Source : SourceImage;
    snap->SplitPixels = Source;
  }
  snap->Source = Source;
  if (Overlay) snap->Overlay = Overlay(size);
  snap->Zoom = Zoom;
  snap->OffsetX = OffsetX;
  snap->OffsetY = OffsetY;
  snap->SplitX = static_cast<float>(SplitX);
  const Picture& measured = SourceImage ? SourceImage : Image;
  snap->LiveSize = QSizeF(measured->Width * Zoom, measured->Height * Zoom);
  snap->Visible = VisibleRect();
  snap->Background = QColor::fromRgba(Palette::Adapt(0xFF111827u));
  snap->ImageCopies = imageReduction_;
  snap->SourceCopies = sourceReduction_;
  const Picture& main = Live ? Live : Image;
  // Layers serve just the plain view of a large picture. Turned, split and source views draw
  // directly, in step with the tests in Preparing.
  if (!Turned && !Split && !ShowSource && static_cast<int64_t>(main->Width) * main->Height > DirectPixels)
    snap->Layer = layers_;
  snap->View = this;
  return [snap](QPainter& painter) {
    try {
      snap->Draw(painter);
    } catch (const std::exception& error) {
      // A drawing must not end the render thread.
      Trace::Write(std::string("[Warning] ") + error.what());
    }
  };
}

}  // namespace gr
