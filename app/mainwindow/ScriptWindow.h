// The script editor window: one per main window, made on first use and
// hidden rather than closed. The user writes, inserts, opens, saves and runs
// scripts here; the main window's runner executes them and reports back
// with ProgressStep, ProgressPercent and one Completed per run. The help
// panel shows the indexed reference, and a wire-frame cube drifts over the
// idle editor. Everything runs on the UI thread.
#pragma once

#include <QFuture>
#include <QObject>
#include <QPointF>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Controls/SkiaControl.h"
#include "app/FilePicker.h"

class QImage;
class QQuickItem;
class QQuickWindow;

namespace gr {

class FmxLabel;
class FmxText;
class MainWindow;

class ScriptWindow : public QObject {
  Q_OBJECT

 public:
  // The drifting wire-frame cube: six phases in [0, 1) and the time of the
  // last advance in milliseconds (0: none yet).
  class Cube : public SkiaControl {
   public:
    explicit Cube(QQuickItem* parent = nullptr);
    std::array<double, 6> P{};
    int64_t Last = 0;
    // The clock of Advance; tests replace it.
    std::function<int64_t()> Now;
    void Advance();
    // The eight projected corners and the twelve edges, farthest drawn
    // first, for a control of that size.
    struct Edge {
      QPointF From, To;
      double Depth = 0;
    };
    struct Shape {
      std::array<QPointF, 8> Corners;
      std::array<double, 8> Depths;
      std::vector<Edge> Edges;
      double Side = 0;
    };
    Shape Project(QSizeF size) const;
    // The colour of an edge at that depth for the current phases.
    uint32_t EdgeColour(double depth) const;
    DrawDelegate Prepare(QSizeF size) override;
  };

  // One coloured line of the help page.
  struct HelpRun {
    std::string Text;
    uint32_t Colour = 0;
    bool Bold = false;
    bool operator==(const HelpRun&) const = default;
  };
  // An index link: where it lies on the page and the line it scrolls to.
  struct HelpLink {
    std::string Keyword;
    double Left = 0, Top = 0, Width = 0;
    int Line = 0;
  };
  static const std::vector<std::string>& HelpKeywords();
  static const std::vector<std::string>& ExampleA();
  static const std::vector<std::string>& ExampleB();
  // The page's lines from the reference lines; index is the line of the
  // first index row, body the first line of the reference after them.
  static std::vector<std::string> HelpPage(const std::vector<std::string>& help, int& index, int& body);
  // The look of line i of the page.
  static HelpRun ColourLine(const std::vector<std::string>& page, size_t i, bool light);
  // The links of the index for a character width.
  static std::vector<HelpLink> HelpLinks(const std::vector<std::string>& page, int index, int body, double charWidth);
  // The script library and the reference text of the language; tests
  // replace them.
  static std::function<std::vector<std::pair<std::string, std::string>>()> Library;
  static std::function<std::vector<std::string>()> HelpLines;

  explicit ScriptWindow(MainWindow& main);
  ~ScriptWindow() override;

  MainWindow& Main;
  QQuickWindow* Window() const { return window_; }
  // The 829 x 777 panel everything is placed on.
  QQuickItem* Panel() const { return panel_; }
  QQuickItem* Named(const char* name) const;
  QQuickItem* Memo = nullptr;
  std::vector<std::pair<std::string, std::string>> Examples;
  std::vector<std::pair<QQuickItem*, std::function<uint32_t()>>> ThemeList;
  std::optional<std::string> LastPath;
  uint32_t StatusColour = Grey;
  double Progress = 0;
  int CommandIndex = 0, CommandCount = 0;
  bool Running = false;
  bool Minimized = false;
  QQuickItem* Framed = nullptr;
  QTimer Timer;
  Cube* TheCube = nullptr;

  static constexpr uint32_t Grey = 0xFFAAAAAA, Red = 0xFFFF6666, Green = 0xFF34B45A;

  void Open();
  void Hide();
  bool Shown() const;
  void ResizeToEditor();
  void LoadText();
  void ProgressStep(int index, int count, const std::string& description);
  void ProgressPercent(double percent);
  void Completed(const std::string& error);

  std::string Text() const;
  void SetText(const std::string& text, int caret);
  int Caret() const;
  void InsertLine(const std::string& text);
  void Run();
  void SetRunning(bool running);
  void Minimize();
  void Restore();
  void SetSize(double width, double height);
  void SetStatus(const std::string& text, uint32_t colour);
  std::string Status() const;
  void ChooseExample(int index);
  QFuture<void> Import();
  // Adds the scripts of the picked files; how many were added.
  int ImportFiles(const std::vector<std::string>& paths);
  QFuture<void> Save();
  // Writes the text with CR LF line ends and a byte-order mark, through a
  // file beside the target that is renamed over it. Throws IoError.
  static void WriteScript(const std::string& path, const std::string& text);
  void ApplyTheme();
  void ShowNotice(const std::string& text);
  // Draws this window into a picture of the main window at that scale,
  // where it lies over it.
  void DrawOver(QImage& shot, double scale) const;
  // The Tab ring of the top layer, in visual order.
  std::vector<QQuickItem*> FocusRing() const;
  void MoveFocus(bool backwards);
  void FrameFocus(QQuickItem* item);
  void HideFocusFrame();
  void OpenMenu(QPointF point);
  void CloseMenu();
  // The drop-down's row count for a work-area height and display scale.
  static int ComboRows(double areaHeight, double scale);
  // What InsertLine makes of a text and caret: the new text and caret.
  static std::pair<std::string, int> Inserted(const std::string& text, int caret, const std::string& line);

  void ToggleHelp();
  void BuildHelp();
  void Tick();
  static QQuickItem* Place(QQuickItem* parent, QQuickItem* control, double left, double top);
  QQuickItem* ThemedColour(QQuickItem* control, uint32_t colour, std::optional<uint32_t> light = std::nullopt);

  // Dialogs and outside state; tests replace them.
  std::function<QFuture<std::vector<std::string>>()> PickScripts;
  std::function<QFuture<std::optional<std::string>>(const FilePicker::SaveRequest&)> PickSaveFile;
  std::function<QFuture<std::optional<std::string>>()> PickPicture;
  std::function<bool()> IsActive;
  std::function<double()> DisplayScale;
  // The last notice shown in this window.
  std::string LastNotice;
  // The help page's links and lines once built.
  std::vector<HelpLink> Links;
  std::vector<std::string> PageLines;

 public slots:
  // Scrolls the help page to a line (the index links call it).
  void ScrollToLine(int line);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Wire();
  void WireInsertPanel();
  void WireHelp();
  void ShowStatusTexts();
  void SetProgress(double value);
  void RestartCube();
  double Zoom() const;
  double Scale() const;
  QQuickWindow* window_ = nullptr;
  QQuickItem* panel_ = nullptr;
  int languageSubscription_ = 0;
  bool helpBuilt_ = false;
};

}  // namespace gr
