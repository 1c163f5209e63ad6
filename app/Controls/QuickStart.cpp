/*
 * Runs the tour from its first card to its last. A timer calls Tick, which eases highlight and
 * card towards their goals, while keys and buttons lead to Next, Back and Finish. A change of step
 * goes through ShowStep, which leaves the old step, skips steps whose control cannot be found and
 * sets new goals. Painting is kept apart: Repaint stores a snapshot from PaintState in drawn_, and
 * the painter's delegate draws a copy of it. Actions of a step and of the host may end the tour,
 * so Next and Tick test current again after running them.
 */
#include "app/Controls/QuickStart.h"

#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "app/Controls/FmxText.h"
#include "app/Controls/PaintBox.h"
#include "app/Controls/QuickStartGlyph.h"
#include "app/Controls/SvgPicture.h"
#include "app/Lang.h"
#include "app/Palette.h"
#include "app/Settings.h"
#include "app/mainwindow/SignalRelay.h"

namespace gr {

namespace {

// Set by Show and cleared by Finish or the destructor. Next, Back, Finish and Tick do nothing to
// the tour once it no longer points to them.
QuickStart* current = nullptr;

// Each key is also the file name of its SVG, so a new icon needs both an entry here and a resource
// of that name.
constexpr const char* IconKeys[] = {"open",   "effect",  "sliders", "apply", "compare", "save",  "gallery",
                                    "star",   "combine", "script",  "batch", "preview", "history", "help",
                                    "tour",   "done",    "hello",   "left",  "right",   "cross"};

// Accepts the card itself as well as its descendants, since findChild does not look at the object
// it is called on. A renamed element in the QML file therefore fails while the tour is built, not
// in the middle of a step.
QQuickItem* Child(QQuickItem* card, const char* name) {
  if (card->objectName() == QLatin1String(name)) return card;
  auto* item = card->findChild<QQuickItem*>(QLatin1String(name));
  if (item == nullptr) throw std::runtime_error(std::string("The tour's card lacks its element ") + name + ".");
  return item;
}

}  // namespace

// The table is filled on the first call and shared from then on. A file that cannot be opened
// leaves its key out, which shows up later as the std::out_of_range of SetIcon.
const std::map<std::string, QByteArray>& QuickStart::Icons() {
  static const std::map<std::string, QByteArray> icons = [] {
    std::map<std::string, QByteArray> table;
    for (const char* key : IconKeys) {
      QFile file(QStringLiteral(":/Assets/Icons/Tour/") + QLatin1String(key) + QStringLiteral(".svg"));
      if (file.open(QIODevice::ReadOnly)) table.emplace(key, file.readAll());
    }
    return table;
  }();
  return icons;
}

// Parses the SVG anew on each call. The look-up comes first, so an unknown key leaves the glyph as
// it was.
void QuickStart::SetIcon(QuickStartGlyph& glyph, const std::string& key, uint32_t colour) {
  glyph.Picture = std::make_shared<const SvgPicture>(SvgPicture::Parse(Icons().at(key)));
  glyph.Color = colour;
  glyph.Invalidate();
}

QuickStart::QuickStart(Host host, std::vector<Step> steps) : host_(std::move(host)), steps_(std::move(steps)) {
  auto watch = std::make_shared<QElapsedTimer>();
  watch->start();
  // The lambda shares ownership of the stopwatch, which therefore lives as long as the clock does.
  // Times count from construction, not from Show.
  Clock = [watch] { return watch->nsecsElapsed() / 1e9; };
  Random = [] { return QRandomGenerator::global()->generateDouble(); };

  setZ(45);
  setFlag(ItemIsFocusScope, true);
  setActiveFocusOnTab(false);
  // Every press on the panel stops here: the window below cannot be clicked.
  setAcceptedMouseButtons(Qt::AllButtons);

  // Created before the card and thus stacked below it, as both are children of the panel. It takes
  // no buttons, which leaves presses to the panel.
  Painter = new PaintBox(this);
  Painter->setAcceptedMouseButtons(Qt::NoButton);
  Painter->Painter = [this](QSizeF) -> SkiaControl::DrawDelegate {
    if (!drawn_) return nullptr;
    // The frame is copied into the delegate, so later ticks can replace drawn_ without changing a
    // drawing already handed out.
    return [frame = *drawn_](QPainter& painter) { Draw(painter, frame); };
  };

  // Rejects a missing Root here, which lets Show use host_.Root without a test.
  QQmlEngine* engine = host_.Root != nullptr ? qmlEngine(host_.Root) : nullptr;
  if (engine == nullptr) throw std::runtime_error("The tour has no window to lie over.");
  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Grisaillerie/Controls/QuickStartCard.qml")));
  QObject* created = component.create(qmlContext(host_.Root));
  Card = qobject_cast<QQuickItem*>(created);
  if (Card == nullptr) {
    delete created;
    throw std::runtime_error("The tour's card cannot be built: " + component.errorString().toStdString());
  }
  // The QObject parent deletes the card, so the QML engine's garbage collector must not. The
  // parent item set below is a separate matter: it makes the card visible inside the panel.
  QQmlEngine::setObjectOwnership(Card, QQmlEngine::CppOwnership);
  Card->setParent(this);
  Card->setParentItem(this);
  Icon = qobject_cast<QuickStartGlyph*>(Child(Card, "TourIcon"));
  TitleText = qobject_cast<FmxText*>(Child(Card, "TourTitle"));
  BodyText = Child(Card, "TourText");
  Counter = Child(Card, "TourCounter");
  CloseButton = Child(Card, "TourClose");
  BackButton = Child(Card, "TourBack");
  NextButton = Child(Card, "TourNext");
  // The casts give null for an element of another type. The remaining elements are driven through
  // plain item calls and properties and need no cast.
  if (Icon == nullptr || TitleText == nullptr) throw std::runtime_error("The tour's card has the wrong elements.");
  Card->setOpacity(0);

  auto glyphOf = [](QQuickItem* button) {
    return qobject_cast<QuickStartGlyph*>(button->property("glyph").value<QQuickItem*>());
  };
  const std::pair<QQuickItem*, std::pair<const char*, uint32_t>> buttons[] = {
      {CloseButton, {"cross", Palette::AdaptText(0xFFB5B5B5)}},
      {BackButton, {"left", Accent}},
      {NextButton, {"right", 0xFFFFFFFF}}};
  for (const auto& [button, look] : buttons) {
    QuickStartGlyph* glyph = glyphOf(button);
    if (glyph == nullptr) throw std::runtime_error("A button of the tour's card has no icon.");
    SetIcon(*glyph, look.first, look.second);
  }
  SignalRelay::Connect(BackButton, "clicked", [this] { Back(); });
  SignalRelay::Connect(NextButton, "clicked", [this] { Next(); });
  // Next and Back test Busy themselves, but Finish does not, so the test stands here and at the
  // Escape key.
  SignalRelay::Connect(CloseButton, "clicked", [this] {
    if (!Busy) Finish();
  });

  Timer.setInterval(TimerInterval);
  connect(&Timer, &QTimer::timeout, this, [this] { Tick(); });
}

// Covers a tour destroyed while shown, for example along with Root, its parent; current would
// otherwise dangle and block later tours.
QuickStart::~QuickStart() {
  if (current == this) current = nullptr;
}

QuickStart* QuickStart::Current() { return current; }

void QuickStart::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  Painter->setSize(newGeometry.size());
}

void QuickStart::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Accepts keys without a meaning here too, so that they do not travel on to the window below.
void QuickStart::keyPressEvent(QKeyEvent* event) {
  HandleKey(event->key());
  event->accept();
}

// Parent and size must be set before ShowStep: PanelRect compares windows and PlaceCard needs the
// panel's size. If no step can be shown, ShowStep has already finished the tour, and the timer
// must not start.
void QuickStart::Show() {
  if (current != nullptr) return;
  current = this;
  setParent(host_.Root);
  setParentItem(host_.Root);
  setSize(host_.Root->size());
  connect(host_.Root, &QQuickItem::widthChanged, this, [this] { setWidth(host_.Root->width()); });
  connect(host_.Root, &QQuickItem::heightChanged, this, [this] { setHeight(host_.Root->height()); });
  ShowStep(0, +1);
  if (current != this) return;
  Timer.start();
  forceActiveFocus();
}

void QuickStart::HandleKey(int key) {
  switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Left:
      Back();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Right:
      Next();
      break;
    case Qt::Key_Escape:
      if (!Busy) Finish();
      break;
    default:
      break;
  }
}

// Works on the step at Index, so it has to run before Index changes. The flag is cleared ahead of
// the callback, which keeps a nested call from running Leave twice.
void QuickStart::LeaveStep() {
  if (!stepShown_) return;
  stepShown_ = false;
  Arrived = false;
  SawBusy = false;
  Waiting = false;
  const Step& step = steps_[Index];
  if (step.Leave) step.Leave();
}

void QuickStart::EnsureMenu(bool open) {
  if (host_.MenuContainer == nullptr || host_.MenuContainer->isVisible() == open) return;
  host_.ToggleMenu();
  // True only when the toggle has opened the menu. Finish relies on this to close a menu the tour
  // opened and to leave alone one that was open already.
  MenuOpened = host_.MenuContainer->isVisible();
}

// Walks from index in the given direction until a step can be shown: with step 2's control hidden,
// Next goes from 1 to 3 and Back from 3 to 1. Acted and ActedAgain are reset first because
// FindTarget chooses the target by them.
void QuickStart::ShowStep(int index, int direction) {
  LeaveStep();
  Direction = direction;
  Acted = false;
  ActedAgain = false;
  const int count = static_cast<int>(steps_.size());
  bool taken = false;
  while (index >= 0 && index < count) {
    // Index is set before the search since FindTarget reads it, and the menu is brought into its
    // state before that, as a control inside a closed menu is not visible.
    Index = index;
    EnsureMenu(steps_[index].NeedsMenu);
    if (!steps_[index].Target || FindTarget()) {
      taken = true;
      break;
    }
    index += direction;
  }
  if (!taken) {
    if (index >= count) Finish();
    return;
  }

  stepShown_ = true;
  const Step& step = steps_[Index];
  StepStart = Clock();
  SetIcon(*Icon, step.Icon, Accent);
  TitleText->SetText(QString::fromStdString(step.Title));
  SetText(step.Text);
  ShowCounter();
  BackButton->setVisible(Index > 0);
  Fade = 0;
  const std::optional<QRectF> found = FindTarget();
  HasTarget = found.has_value();
  if (found) {
    TargetRect = *found;
    // The first highlight grows out of the centre of its target; later ones glide over from where
    // the last one stood.
    if (!HighlightShown) {
      Highlight = QRectF(found->center(), QSizeF(0, 0));
      HighlightShown = true;
    }
  }
  // Needs the card's new height and so must follow SetText. The first step starts at its goal
  // rather than sliding in, and the confetti start from CardGoal, so they come last.
  CardGoal = PlaceCard(size(), Card->height(), HasTarget ? std::optional(TargetRect) : std::nullopt);
  if (Index == 0) CardPos = CardGoal;
  if (Index == count - 1) StartConfetti();
  Tick();
}

// Counts steps without a target and those whose Target yields an item, visible or not. With five
// steps of which the third yields none, the fourth shows "3 / 4".
void QuickStart::ShowCounter() {
  int shown = 0, position = 0;
  for (int i = 0; i < static_cast<int>(steps_.size()); ++i) {
    if (steps_[i].Target && steps_[i].Target() == nullptr) continue;
    ++shown;
    if (i == Index) position = shown;
  }
  Counter->setProperty("text", QString::number(position) + QStringLiteral(" / ") + QString::number(shown));
}

// Translates line by line, so the language table needs single lines as keys and empty lines
// survive. Then it lays out the card: a title 24 high and a text 40 high give y = 24 + 18 + 40 + 6
// = 88, a card of 158 and the Next button at 100.
void QuickStart::SetText(const std::string& text) {
  std::string translated;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    if (start > 0) translated += '\n';
    translated += Lang::T(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const bool shown = !text.empty();
  BodyText->setProperty("text", QString::fromStdString(shown ? translated : std::string()));
  BodyText->setVisible(shown);
  double y = std::ceil(TitleText->implicitHeight()) + 18;
  if (shown) {
    BodyText->setY(y + 6);
    y += BodyText->implicitHeight() + 6;
  }
  const double height = std::max(60.0, y) + 70;
  Card->setHeight(height);
  CloseButton->setPosition(QPointF(292, 10));
  NextButton->setPosition(QPointF(272, height - 58));
  BackButton->setPosition(QPointF(226, height - 58));
  Counter->setPosition(QPointF(22, height - 50));
}

// Gives the control's rectangle in panel coordinates, widened by 6 on each side so that the frame
// stands clear of it. Hidden, tiny, foreign-window and wholly outside controls count as not found;
// a partly visible one is accepted.
std::optional<QRectF> QuickStart::PanelRect(QQuickItem* control) const {
  if (control == nullptr || !control->isVisible() || control->window() != window()) return std::nullopt;
  if (control->width() < 2 || control->height() < 2) return std::nullopt;
  QRectF box = control->mapRectToItem(this, QRectF(0, 0, control->width(), control->height()));
  box.adjust(-6, -6, 6, 6);
  if (!box.intersects(QRectF(0, 0, width(), height())) || box.width() <= 4) return std::nullopt;
  return box;
}

// Prefers the target for the latest action and falls back to the earlier ones: after ActAgain
// without a TargetAfterActAgain, TargetAfterAct still applies, then Target.
std::optional<QRectF> QuickStart::FindTarget() const {
  const Step& step = steps_[Index];
  const std::function<QQuickItem*()>* target = &step.Target;
  if (ActedAgain && step.TargetAfterActAgain) target = &step.TargetAfterActAgain;
  else if (Acted && step.TargetAfterAct) target = &step.TargetAfterAct;
  if (!*target) return std::nullopt;
  return PanelRect((*target)());
}

// Tells whether Next has an action left to run. A step with Act and ActAgain but without
// AdvanceAfterAct takes three presses: two act, the third moves on.
bool QuickStart::CanAct() const {
  const Step& step = steps_[Index];
  if (step.NoActBackwards && Direction < 0) return false;
  if (Acted) return !ActedAgain && static_cast<bool>(step.ActAgain);
  return static_cast<bool>(step.Act);
}

// Busy keeps Next, Back, Escape and the Close button from interfering if the action handles events
// meanwhile. It is reset on an exception too, or the tour could no longer be operated.
void QuickStart::RunAction(const std::function<void()>& action) {
  Busy = true;
  try {
    action();
  } catch (...) {
    Busy = false;
    throw;
  }
  Busy = false;
}

void QuickStart::Next() {
  // NextBlocked is tested here because the disabled button alone would not stop the keys.
  if (Busy || NextBlocked || current != this) return;
  if (CanAct()) {
    const Step& step = steps_[Index];
    if (Acted) {
      RunAction(step.ActAgain);
      ActedAgain = true;
    } else {
      RunAction(step.Act);
      Acted = true;
    }
    if (current != this) return;
    // Nothing is applied yet: Tick does that once the highlight has reached the target.
    if (step.ClickTarget) Waiting = true;
    if (!step.Hint.empty()) SetText(step.Hint);
    if (!step.AdvanceAfterAct) {
      Tick();
      return;
    }
  }
  if (Index + 1 < static_cast<int>(steps_.size())) ShowStep(Index + 1, +1);
  else Finish();
}

void QuickStart::Back() {
  if (Busy || current != this) return;
  if (Index > 0) ShowStep(Index - 1, -1);
}

// Clearing current before the callbacks makes a nested Finish harmless and lets a Closed handler
// show another tour. Deletion is deferred because the call may come from this object's own Tick or
// from a click on its button.
void QuickStart::Finish() {
  if (current != this) return;
  Timer.stop();
  LeaveStep();
  current = nullptr;
  Settings::Set("QuickStartSeen", "1");
  if (host_.MenuContainer != nullptr && host_.MenuContainer->isVisible() && MenuOpened) host_.ToggleMenu();
  setParentItem(nullptr);
  setVisible(false);
  for (const auto& handler : closed_) handler();
  deleteLater();
}

void QuickStart::Tick() {
  if (current != this) {
    Timer.stop();
    return;
  }
  const double t = Clock();
  // Caps the step at 50 ms, so after a stall of two seconds the animation goes on from where it
  // was instead of leaping ahead.
  const double dt = std::min(0.05, t - LastTick);
  LastTick = t;

  // The tour applies the effect itself once the highlight is on the target.
  if (Waiting && !Arrived && HasTarget) {
    // Adds up how far the four edges are off, as left by the previous tick. With 1.4 on each edge
    // the sum is 5.6 and the highlight counts as arrived.
    const double off = std::abs(Highlight.left() - TargetRect.left()) + std::abs(Highlight.top() - TargetRect.top()) +
                       std::abs(Highlight.right() - TargetRect.right()) +
                       std::abs(Highlight.bottom() - TargetRect.bottom());
    if (off < 6) {
      Arrived = true;
      ArrivedAt = t;
    }
  }
  if (Arrived && Waiting && t - ArrivedAt > 0.15) {
    // Cleared before Apply so that a step applies once. An effect already running is not started a
    // second time.
    Waiting = false;
    if (!host_.Applying()) host_.Apply();
    if (current != this) return;
  }
  const bool applying = host_.Applying();
  if (Arrived) {
    if (applying) SawBusy = true;
    // Arrived holds until an effect was seen running and has ended, or for 5 s if none is ever
    // seen.
    if (!Waiting && !applying && (SawBusy || t - ArrivedAt > 5)) {
      Arrived = false;
      SawBusy = false;
    }
  }
  const Step& step = steps_[Index];
  NextBlocked = step.HoldWhileApplying && Acted && (Waiting || applying);
  NextButton->setEnabled(!NextBlocked);
  NextButton->setOpacity(NextBlocked ? 0.35 : 1);

  // Looked up anew on each tick, so highlight and card follow a control that moves, resizes or
  // disappears.
  const std::optional<QRectF> found = FindTarget();
  HasTarget = found.has_value();
  if (found) TargetRect = *found;
  CardGoal = PlaceCard(size(), Card->height(), HasTarget ? std::optional(TargetRect) : std::nullopt);

  // The exponential makes the speed independent of the tick rate: about half the way is covered in
  // 0.1 s, whether in few ticks or many. While Arrived, highlight and card stick to their goals.
  const double e = Arrived ? 1 : 1 - std::exp(-7 * dt);
  if (HasTarget) {
    const QPointF topLeft = Highlight.topLeft() + (TargetRect.topLeft() - Highlight.topLeft()) * e;
    const QPointF bottomRight = Highlight.bottomRight() + (TargetRect.bottomRight() - Highlight.bottomRight()) * e;
    Highlight = QRectF(topLeft, bottomRight);
  }
  CardPos += (CardGoal - CardPos) * e;
  // The easing only approaches its goal, so the last fraction of a unit is skipped.
  if (std::abs(CardPos.x() - CardGoal.x()) < 0.3 && std::abs(CardPos.y() - CardGoal.y()) < 0.3) CardPos = CardGoal;
  Fade = std::min(1.0, Fade + 4 * dt);
  // Each new card fades in while rising 14 units.
  Card->setPosition(QPointF(CardPos.x(), CardPos.y() + (1 - Fade) * 14));
  Card->setOpacity(Fade);

  MoveParticles(Particles, dt);
  // Repaint and PaintState read FrameTime, so it is set just before them.
  FrameTime = t;
  Repaint();
}

void QuickStart::Repaint() {
  // At most FramesPerSecond repaints a second; a frame skipped here is
  // drawn by a later tick.
  if (drawn_ && FrameTime - drawnAt_ < 1 / FramesPerSecond - 1e-9) return;
  // The region joins the old and the new moving parts: the old ones must be painted over, the new
  // ones drawn. At ticks exactly 8 ms apart, the third after a repaint is the first to get this
  // far, at 24 ms.
  Frame frame = PaintState();
  QRectF region;
  if (drawn_ && drawn_->Size == frame.Size) region = MovingBounds(*drawn_).united(MovingBounds(frame));
  const bool whole = !drawn_ || drawn_->Size != frame.Size;
  drawn_ = std::move(frame);
  drawnAt_ = FrameTime;
  if (!whole && region.isEmpty()) return;  // nothing on the painter moves
  ++Repaints;
  LastRepaint = region;
  if (whole) Painter->Invalidate();
  else Painter->Invalidate(region);
}

QuickStart::Frame QuickStart::PaintState() const {
  Frame frame;
  frame.Size = size();
  // Pulse and arrow stand still while Arrived, since their time is frozen at ArrivedAt. The
  // demonstration uses FrameTime and keeps running.
  frame.T = Arrived ? ArrivedAt : FrameTime;
  frame.Particles = Particles;
  if (!HasTarget || Index < 0) return frame;
  frame.Highlight = Highlight;
  const QRectF card(Card->x(), Card->y(), CardWidth, Card->height());
  frame.ArrowPath = ArrowFor(card, Highlight, frame.T);
  const Step& step = steps_[Index];
  if (step.DragDemo && Acted && host_.DragSource && host_.DropTarget) {
    QQuickItem* source = host_.DragSource();
    QQuickItem* drop = host_.DropTarget();
    if (source != nullptr && drop != nullptr && source->window() == window() && drop->window() == window()) {
      const QPointF from = source->mapToItem(this, QPointF(source->width() / 2, source->height() / 2));
      const QPointF to = drop->mapToItem(this, QPointF(drop->width() / 2, drop->height() / 2));
      frame.Demo = DragFor(from, to, FrameTime - StepStart);
    }
  }
  return frame;
}

void QuickStart::StartConfetti() {
  Particles.clear();
  for (int i = 0; i < 140; ++i) {
    double r[6];
    for (double& value : r) value = Random();
    // The min keeps the index inside the six colours even if Random returns 1.
    const int colour = std::min(5, static_cast<int>(Random() * 6));
    const double theta = ((r[0] - 0.5) * 110 - 90) * M_PI / 180;
    const double speed = 380 + 520 * r[1];
    Particle particle;
    particle.X = CardGoal.x() + 165 + (r[2] - 0.5) * 120;
    particle.Y = CardGoal.y() + 10;
    particle.VX = speed * std::cos(theta);
    particle.VY = speed * std::sin(theta);
    particle.Angle = 360 * r[3];
    particle.Spin = (r[4] - 0.5) * 720;
    particle.Life = 2.2 + 1.2 * r[5];
    particle.Color = ConfettiColours[colour];
    Particles.push_back(particle);
  }
}

}  // namespace gr
