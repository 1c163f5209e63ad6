// The quick-start tour: a panel laid over the whole main window that dims
// it, frames one control at a time with an animated highlight and shows a
// card with an icon, a title, a line or two of text, a step counter and
// round Back, Next and Close buttons. Some steps act on the window
// themselves when Next is pressed. At most one tour is shown at a time.
// Everything runs on the UI thread; the drawing reads a snapshot.
#pragma once

#include <QByteArray>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace gr {

class FmxText;
class PaintBox;
class QuickStartGlyph;

class QuickStart : public QQuickItem {
  Q_OBJECT

 public:
  // One card of the tour.
  struct Step {
    std::function<QQuickItem*()> Target;  // none: the card stands in the middle
    std::string Title;
    std::string Text;  // lines separated by '\n'
    std::string Icon;
    std::string Hint;  // replaces Text once the step's action has run
    std::function<void()> Act;
    std::function<void()> Leave;
    std::function<void()> ActAgain;
    std::function<QQuickItem*()> TargetAfterAct;
    std::function<QQuickItem*()> TargetAfterActAgain;
    bool NeedsMenu = false;
    bool NoActBackwards = false;
    bool AdvanceAfterAct = false;
    bool HoldWhileApplying = false;
    bool DragDemo = false;
    bool ClickTarget = false;
  };

  // What the tour needs of the window it is laid over.
  struct Host {
    QQuickItem* Root = nullptr;           // the tour becomes its child
    QQuickItem* MenuContainer = nullptr;  // visible while the main menu is open
    std::function<void()> ToggleMenu;
    std::function<bool()> Applying;  // an effect is being applied
    std::function<void()> Apply;     // applies the selected effect
    std::function<QQuickItem*()> DragSource;  // the first gallery thumbnail, or none
    std::function<QQuickItem*()> DropTarget;  // the workspace
  };

  // One confetto.
  struct Particle {
    double X = 0, Y = 0, VX = 0, VY = 0, Angle = 0, Spin = 0, Life = 0;
    uint32_t Color = 0;
  };

  // What one frame draws, taken on the UI thread.
  struct Frame {
    struct Arrow {
      QPointF Start, End, Control;
    };
    struct Drag {
      double Phase = 0;
      QPointF Drop, Current;
    };
    QSizeF Size;
    double T = 0;
    std::optional<QRectF> Highlight;
    std::optional<Arrow> ArrowPath;
    std::optional<Drag> Demo;
    std::vector<Particle> Particles;
  };

  static constexpr uint32_t Accent = 0xFF56B9DE;
  static constexpr uint32_t Accent2 = 0xFFF2B05E;
  static constexpr uint32_t Veil = 0xA0000000;
  static constexpr std::array<uint32_t, 6> ConfettiColours{0xFF56B9DE, 0xFFF2B05E, 0xFFE86A8E,
                                                           0xFF7BD389, 0xFFB58CF0, 0xFFFFFFFF};
  static constexpr double CardWidth = 330;
  static constexpr int TimerInterval = 8;  // ms
  // The painter repaints at most this often a second.
  static constexpr double FramesPerSecond = 60;

  // Builds the overlay and its card (not shown yet). Throws
  // std::runtime_error when the card cannot be built.
  QuickStart(Host host, std::vector<Step> steps);
  ~QuickStart() override;

  // The tour being shown, or none.
  static QuickStart* Current();

  // Shows the tour at its first step; nothing while a tour is shown.
  void Show();
  // Backspace and Left go back, Enter, Space and Right go on, Escape ends
  // the tour; other keys do nothing.
  void HandleKey(int key);
  void Next();
  void Back();
  // Ends the tour (only the shown one): stores QuickStartSeen, closes a
  // menu it opened, removes the panel and raises Closed.
  void Finish();
  // One frame: the tour's own apply, the highlight and card easing, the
  // confetti, and a repaint of what changed.
  void Tick();
  void add_Closed(std::function<void()> handler) { closed_.push_back(std::move(handler)); }

  // The icon table: key to SVG text, read once from the program's icons.
  static const std::map<std::string, QByteArray>& Icons();
  // Throws std::out_of_range for a key the table lacks.
  static void SetIcon(QuickStartGlyph& glyph, const std::string& key, uint32_t colour);

  // Where the card goes for a panel size, card height and target.
  static QPointF PlaceCard(QSizeF panel, double cardHeight, const std::optional<QRectF>& target);
  // Where the ray from the rectangle's centre towards p leaves it.
  static QPointF EdgePoint(const QRectF& rectangle, QPointF p);
  // The arrow from the card to the highlight at time t; none when they are
  // 30 units apart or closer.
  static std::optional<Frame::Arrow> ArrowFor(const QRectF& card, const QRectF& highlight, double t);
  // The drag demonstration x seconds after its step began.
  static Frame::Drag DragFor(QPointF source, QPointF drop, double x);
  // Moves every confetto still alive by dt seconds.
  static void MoveParticles(std::vector<Particle>& particles, double dt);
  // Draws the frame (veil, highlight and pulse, arrow, demonstration, confetti).
  static void Draw(QPainter& painter, const Frame& frame);
  // What of the frame can change from one frame to the next: all but the
  // even veil outside the highlight.
  static QRectF MovingBounds(const Frame& frame);

  // The snapshot the painter draws now.
  Frame PaintState() const;
  void StartConfetti();

  // The tour's clock in seconds; tests replace it.
  std::function<double()> Clock;
  // Uniform numbers in [0, 1) for the confetti.
  std::function<double()> Random;
  QTimer Timer;

  const std::vector<Step>& Steps() const { return steps_; }
  int Index = -1;
  int Direction = +1;
  bool HasTarget = false;
  bool HighlightShown = false;
  bool Acted = false;
  bool ActedAgain = false;
  bool Busy = false;
  bool Waiting = false;
  bool Arrived = false;
  double ArrivedAt = 0;
  bool SawBusy = false;
  bool NextBlocked = false;
  bool MenuOpened = false;
  double LastTick = 0;
  double StepStart = 0;
  double FrameTime = 0;
  double Fade = 0;
  QRectF Highlight;
  QRectF TargetRect;
  QPointF CardPos;
  QPointF CardGoal;
  std::vector<Particle> Particles;

  // The children, looked up once.
  PaintBox* Painter = nullptr;
  QQuickItem* Card = nullptr;
  QuickStartGlyph* Icon = nullptr;
  FmxText* TitleText = nullptr;
  QQuickItem* BodyText = nullptr;
  QQuickItem* Counter = nullptr;
  QQuickItem* BackButton = nullptr;
  QQuickItem* NextButton = nullptr;
  QQuickItem* CloseButton = nullptr;

  // How often the painter was asked to repaint, and the region it was last
  // asked for (empty for all of it).
  int Repaints = 0;
  QRectF LastRepaint;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void ShowStep(int index, int direction);
  void LeaveStep();
  void EnsureMenu(bool open);
  bool CanAct() const;
  void RunAction(const std::function<void()>& action);
  std::optional<QRectF> FindTarget() const;
  std::optional<QRectF> PanelRect(QQuickItem* control) const;
  void SetText(const std::string& text);
  void ShowCounter();
  void Repaint();

  Host host_;
  std::vector<Step> steps_;
  std::vector<std::function<void()>> closed_;
  bool stepShown_ = false;      // a step is shown and not left yet
  std::optional<Frame> drawn_;  // the frame the painter shows
  double drawnAt_ = -1;
};

}  // namespace gr
