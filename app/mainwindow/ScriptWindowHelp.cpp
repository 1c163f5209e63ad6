// The help panel of the script editor (the reference text coloured line by
// line, with a clickable index of the commands) and the wire-frame cube that
// drifts over the idle editor.
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QQuickItem>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/Palette.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ScriptWindow.h"
#include "app/mainwindow/SignalRelay.h"

namespace gr {

namespace {

constexpr int LineHeight = 18;

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// A word of full width comes back uncut, without a gap. The longest keywords have 12 letters, so a
// width of 14 leaves at least two spaces.
std::string Padded(const std::string& word, size_t width) {
  return word.size() >= width ? word : word + std::string(width - word.size(), ' ');
}

}  // namespace

// The order fixes the index layout: HelpPage and HelpLinks both put keyword k in row k / 3, column
// k % 3, so they must share this list.
const std::vector<std::string>& ScriptWindow::HelpKeywords() {
  static const std::vector<std::string> keywords{
      "ANTIALIASING", "BLEND",   "CANVAS",       "CLEAR",  "CONTOUR", "EFFECT",   "ENHANCE", "FONT",       "FRAME",
      "LOAD",         "LUT_EMBEDDED", "LUT_FILE", "NOCLEAR", "PALETTE_FILE", "RESET", "RESIZE", "SAVE",     "SEED",
      "SVG",          "SWAP",    "TEXT",         "TEXTURE", "TRUCHET_SET", "TRUCHET_TILE", "WATERMARK"};
  return keywords;
}

// Puts the index between the first two help lines and the rest. index receives the first index row
// (5) and body the first line after the index: 25 keywords fill 9 rows, a blank line follows, and
// body is 15. Missing title lines become empty ones, which keeps these numbers the same for a
// short help text.
std::vector<std::string> ScriptWindow::HelpPage(const std::vector<std::string>& help, int& index, int& body) {
  std::vector<std::string> page;
  page.push_back(help.size() > 0 ? help[0] : "");
  page.push_back(help.size() > 1 ? help[1] : "");
  page.push_back("");
  page.push_back("QUICK INDEX  (click a command to jump)");
  page.push_back("--------------------------------------");
  index = static_cast<int>(page.size());
  const std::vector<std::string>& keywords = HelpKeywords();
  for (size_t k = 0; k < keywords.size(); k += 3) {
    std::string row = Padded(keywords[k], 14);
    if (k + 1 < keywords.size()) row += Padded(keywords[k + 1], 14);
    if (k + 2 < keywords.size()) row += keywords[k + 2];
    page.push_back(row);
  }
  page.push_back("");
  body = static_cast<int>(page.size());
  for (size_t i = 2; i < help.size(); ++i) page.push_back(help[i]);
  return page;
}

// The first matching rule wins: heading, comment, indented text, command, plain text. Moving the
// indented test up would take the colour from indented comments.
ScriptWindow::HelpRun ScriptWindow::ColourLine(const std::vector<std::string>& page, size_t i, bool light) {
  const std::string& line = page[i];
  HelpRun run;
  run.Text = line;
  const uint32_t text = light ? 0xFF202020u : 0xFFFFFFFFu;
  auto underline = [](const std::string& s) { return StartsWith(s, "--") || StartsWith(s, "=="); };
  // A heading is recognised by the line below it, so both the title and its underline get the
  // heading style.
  if (underline(line) || (i + 1 < page.size() && underline(page[i + 1]))) {
    run.Colour = light ? 0xFFC0392Bu : 0xFFFF7F50u;
    run.Bold = true;
    return run;
  }
  const size_t first = line.find_first_not_of(' ');
  const std::string stripped = first == std::string::npos ? "" : line.substr(first);
  if (StartsWith(stripped, "# ") || stripped == "#") {
    run.Colour = light ? 0xFF1E7A1Eu : 0xFF98FB98u;
    return run;
  }
  if (StartsWith(line, " ")) {
    run.Colour = StartsWith(stripped, "Example:") ? (light ? 0xFF777777u : 0xFFBBBBBBu) : text;
    return run;
  }
  const std::string word = line.substr(0, line.find(' '));
  // Only lower-case letters disqualify a word, so LUT_FILE passes with its underscore. Index rows
  // start with a keyword and are coloured as commands too.
  const bool upper = std::none_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (word.size() >= 2 && word[0] >= 'A' && word[0] <= 'Z' && upper) {
    run.Colour = light ? 0xFF0066CCu : 0xFF44BBFFu;
    run.Bold = true;
    return run;
  }
  run.Colour = text;
  return run;
}

// Links each keyword to the first body line that starts with it; a keyword without such a line
// gets no link. With a charWidth of 10, EFFECT (k = 5) is in column 2 of the second row: left 279,
// top 108, width 62.
std::vector<ScriptWindow::HelpLink> ScriptWindow::HelpLinks(const std::vector<std::string>& page, int index, int body,
                                                            double charWidth) {
  std::vector<HelpLink> links;
  const std::vector<std::string>& keywords = HelpKeywords();
  for (size_t k = 0; k < keywords.size(); ++k) {
    const std::string& keyword = keywords[k];
    // The search starts at body because the index rows themselves begin with keywords and would
    // match first.
    for (size_t line = static_cast<size_t>(std::max(body, 0)); line < page.size(); ++line) {
      // The added space keeps TEXT from matching a line that begins with TEXTURE.
      if (page[line] != keyword && !StartsWith(page[line], keyword + " ")) continue;
      links.push_back({keyword, static_cast<double>(k % 3) * 14 * charWidth - 1,
                       static_cast<double>((index + static_cast<int>(k / 3)) * LineHeight),
                       static_cast<double>(keyword.size()) * charWidth + 2, static_cast<int>(line)});
      break;
    }
  }
  return links;
}

void ScriptWindow::WireHelp() {
  SignalRelay::Connect(Named("ScriptHelpClose"), "clicked", [this] { Named("ScriptHelp")->setVisible(false); });
  SignalRelay::Connect(Named("ScriptHelpTop"), "released", [this] { Named("ScriptHelpScroll")->setProperty("contentY", 0); });
  // linkPressed is looked up by name at run time, as QQuickItem does not declare it; ScrollToLine
  // must therefore stay a slot taking one int.
  connect(Named("ScriptHelpPage"), SIGNAL(linkPressed(int)), this, SLOT(ScrollToLine(int)));
}

// The page is built when the panel is first seen, not at start-up. isVisible gives the effective
// visibility, so nothing is built while a parent is hidden.
void ScriptWindow::ToggleHelp() {
  QQuickItem* help = Named("ScriptHelp");
  help->setVisible(!help->isVisible());
  if (help->isVisible() && !helpBuilt_) BuildHelp();
}

void ScriptWindow::BuildHelp() {
  int index = 0, body = 0;
  PageLines = HelpPage(HelpLines(), index, body);
  const bool light = Palette::Light;
  QVariantList runs;
  for (size_t i = 0; i < PageLines.size(); ++i) {
    const HelpRun run = ColourLine(PageLines, i, light);
    runs.append(QVariantMap{{"text", QString::fromStdString(run.Text)},
                            {"color", QColor::fromRgba(run.Colour)},
                            {"bold", run.Bold}});
  }
  QFont font(QStringLiteral("Courier New"));
  font.setPixelSize(16);
  font.setWeight(QFont::Normal);
  // Averaging over ten digits keeps the fraction of the advance. HelpLinks multiplies it by up to
  // 28 characters, where a rounding error would visibly shift the third column; one width for all
  // letters also needs a fixed-pitch font.
  const double charWidth = QFontMetricsF(font).horizontalAdvance(QStringLiteral("0123456789")) / 10;
  Links = HelpLinks(PageLines, index, body, charWidth);
  QVariantList links;
  for (const HelpLink& link : Links)
    links.append(QVariantMap{{"name", QString::fromStdString(link.Keyword)},
                             {"left", link.Left},
                             {"top", link.Top},
                             {"width", link.Width},
                             {"line", link.Line}});
  QQuickItem* page = Named("ScriptHelpPage");
  page->setHeight(static_cast<double>(PageLines.size()) * LineHeight);
  page->setProperty("runs", runs);
  page->setProperty("links", links);
  QQuickItem* scroll = Named("ScriptHelpScroll");
  scroll->setProperty("contentHeight", page->height());
  scroll->setProperty("contentY", 0);
  scroll->setProperty("contentX", 0);
  helpBuilt_ = true;
}

void ScriptWindow::ScrollToLine(int line) {
  QQuickItem* scroll = Named("ScriptHelpScroll");
  const double most = std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height());
  scroll->setProperty("contentY", std::min(static_cast<double>(line) * LineHeight, most));
  scroll->setProperty("contentX", 0);
}

void ScriptWindow::Tick() {
  const bool active = IsActive && IsActive();
  TheCube->setVisible(active);
  if (!active) {
    // Marks the clock as unset, so that the next Advance takes its fixed first step instead of
    // counting the idle time.
    TheCube->Last = 0;
    return;
  }
  TheCube->Advance();
  QQuickItem* box = Named("ScriptEditorPanel");
  const double tau = 2 * std::numbers::pi;
  // The cosine term runs from 0 to 1 and back over one phase, so the cube slows down at the
  // borders and turns without a jump. A panel smaller than 160 leaves it at 0.
  TheCube->setX(std::max(0.0, box->width() - 160) * (0.5 - 0.5 * std::cos(tau * TheCube->P[2])));
  TheCube->setY(std::max(0.0, box->height() - 160) * (0.5 - 0.5 * std::cos(tau * TheCube->P[3])));
  TheCube->Invalidate();
}

// The cube.

ScriptWindow::Cube::Cube(QQuickItem* parent) : SkiaControl(parent) {
  // A screenshot's clock stands still, so that the cube is drawn the same
  // every time.
  if (Settings::ScreenshotMode()) {
    // The value must not be 0: Last would then look unset and each Advance would move the cube by
    // 0.05 s. With 1, only the first call after a reset moves it.
    Now = [] { return int64_t{1}; };
    return;
  }
  Now = [] {
    static QElapsedTimer clock = [] {
      QElapsedTimer started;
      started.start();
      return started;
    }();
    return clock.elapsed() + 1;  // 0 means "never"
  };
}

// Each entry of P is a phase from 0 up to 1 that wraps after its period in seconds. A tick of 16
// ms moves P[0] by 0.016 / 6; a stall of 300 ms counts as 100, so the cube does not leap.
void ScriptWindow::Cube::Advance() {
  static constexpr std::array<double, 6> periods{6, 15, 10, 16, 20, 4};
  const int64_t now = Now();
  const double dt = Last == 0 ? 0.05 : static_cast<double>(std::min<int64_t>(now - Last, 100)) / 1000;
  Last = now;
  for (size_t i = 0; i < P.size(); ++i) P[i] = std::fmod(P[i] + dt / periods[i], 1.0);
}

// Turns the cube by a about the vertical axis, then by b about the horizontal one, and drops the
// depth without perspective. Side is half an edge, swinging between 42 and 32.
ScriptWindow::Cube::Shape ScriptWindow::Cube::Project(QSizeF size) const {
  const double tau = 2 * std::numbers::pi;
  Shape shape;
  shape.Side = 42 - 10 * (0.5 - 0.5 * std::cos(tau * P[4]));
  const double a = tau * P[0];
  const double b = tau * P[1] + 0.3490658503988659;
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the signs of x, y and z: corner 5 (binary 101) is at (1, -1, 1).
    const double x = 2 * (i % 2) - 1, y = 2 * ((i / 2) % 2) - 1, z = 2 * ((i / 4) % 2) - 1;
    const double xr = x * std::cos(a) + z * std::sin(a);
    const double zr = -x * std::sin(a) + z * std::cos(a);
    shape.Corners[i] = QPointF(size.width() / 2 + xr * shape.Side,
                               size.height() / 2 + (y * std::cos(b) - zr * std::sin(b)) * shape.Side);
    shape.Depths[i] = y * std::sin(b) + zr * std::cos(b);
  }
  // Each pair differs in one bit of the corner number: four edges along x, four along y, four
  // along z.
  static constexpr std::array<std::pair<int, int>, 12> edges{
      {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}}};
  for (auto [from, to] : edges)
    shape.Edges.push_back({shape.Corners[from], shape.Corners[to], (shape.Depths[from] + shape.Depths[to]) / 2});
  // Greater depth is farther away and is drawn first, so near edges cover far ones.
  std::stable_sort(shape.Edges.begin(), shape.Edges.end(),
                   [](const Edge& left, const Edge& right) { return left.Depth > right.Depth; });
  return shape;
}

// Blends two neighbouring key colours by the phase, then darkens by depth. At P[5] = 0.5, c is 1
// and t is 0.5, so red is 128 before shading; at depth 0, k is 0.7 and red becomes 90. The last
// key blends back into the first, which closes the cycle.
uint32_t ScriptWindow::Cube::EdgeColour(double depth) const {
  static constexpr std::array<uint32_t, 3> keys{0xFF00CFFFu, 0xFF00FF88u, 0xFFFF8C00u};
  const int c = std::min(static_cast<int>(3 * P[5]), 2);
  const double t = 3 * P[5] - c;
  const uint32_t from = keys[static_cast<size_t>(c)], to = keys[static_cast<size_t>((c + 1) % 3)];
  // An edge's middle lies at most about 1.41 from the centre, so its depth stays within the range
  // of 1.75 either way.
  const double f = std::clamp((depth + 1.75) / 3.5, 0.0, 1.0);
  const double k = 1 - 0.6 * f;
  uint32_t colour = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const double start = (from >> shift) & 0xFF, end = (to >> shift) & 0xFF;
    const double mixed = std::nearbyint(start + (end - start) * t);
    const auto channel = static_cast<uint32_t>(std::clamp(std::nearbyint(mixed * k), 0.0, 255.0));
    colour |= channel << shift;
  }
  return colour;
}

// Computes all edges and colours now and copies them into the delegate, so a later Advance cannot
// change a drawing already prepared.
SkiaControl::DrawDelegate ScriptWindow::Cube::Prepare(QSizeF size) {
  const Shape shape = Project(size);
  std::vector<std::pair<Edge, uint32_t>> lines;
  for (const Edge& edge : shape.Edges) lines.emplace_back(edge, EdgeColour(edge.Depth));
  return [lines](QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    // All wide, faint strokes come before the thin, opaque ones; edge by edge, the glow of a near
    // edge would tint the core of a farther one.
    for (auto [width, alpha] : {std::pair{7.0, 61}, std::pair{2.0, 255}}) {
      for (const auto& [edge, colour] : lines) {
        QColor shown = QColor::fromRgba(colour);
        shown.setAlpha(alpha);
        QPen pen(shown, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawLine(edge.From, edge.To);
      }
    }
  };
}

}  // namespace gr
