/*
 * Builds a settings form row by row and turns its controls back into stored settings. The
 * constructor moves a running vertical position, y_, down the canvas: the row helpers place their
 * controls there and advance it, so the order of the calls is the order on screen. Signal handlers
 * keep dependent controls in step, such as the swatch with the colour box. Save reads the controls
 * directly, clamping numbers and falling back to earlier values where a text does not parse. The
 * add-on buttons work apart from Save and look up the installed place again at each press.
 */
#include "app/Dialogs/AdvancedWindow.h"

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/Advanced.h"
#include "app/ColourText.h"
#include "app/Controls/FmxLabel.h"
#include "app/Dialogs/ColorPanel.h"
#include "app/Dialogs/PipetteButton.h"
#include "app/Lang.h"
#include "app/LangControls.h"
#include "app/NumberText.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "core/effects/Parallelism.h"

namespace gr {
namespace {

QString Tr(std::string_view text) { return QString::fromStdString(Lang::T(text)); }
std::string TextOf(QQuickItem* box) { return box->property("text").toString().toStdString(); }

// Width of the text on one line in Inter. QFont takes whole pixel sizes, so a fraction in pixels
// is dropped.
double Measure(const QString& text, double pixels, int weight) {
  QFont font(QStringLiteral("Inter"));
  font.setPixelSize(static_cast<int>(pixels));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return QFontMetricsF(font).horizontalAdvance(text);
}

// A stored whole number clamped to its range; fallback when empty or no number.
int StoredInt(std::string_view key, int fallback, int lo, int hi) {
  // The clamp covers the fallback too, so the result is in range whatever was stored: a quality
  // stored as 150 loads as 100.
  return std::clamp(NumberText::ParseInt32(Settings::Get(key, "")).value_or(fallback), lo, hi);
}

// The box's text trimmed as a whole number, else fallback; then clamped.
int IntOf(QQuickItem* box, int fallback, int lo, int hi) {
  return std::clamp(NumberText::ParseInt32(TextTools::Trim(TextOf(box))).value_or(fallback), lo, hi);
}

// A ComboBox without a selection reports -1, so callers that use the result as an array index must
// guard against it.
int Selected(QQuickItem* list) { return list->property("currentIndex").toInt(); }

// Hands presses inside the item to it alone, so they neither start a drag
// of the dialog nor reach the controls below.
const QByteArray PressGuard = "MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; cursorShape: Qt.ArrowCursor }";

}  // namespace

// Runs in the constructor's initialiser list, before the members exist, so it has to stay static.
// The 40 units are added to the measured text and 168 is the floor of the sum: a text 100 wide
// gives 140 and so 168, one 130.4 wide gives 131 + 40 = 171.
double AdvancedWindow::ControlWidth() {
  double widest = 0;
  for (const char* text : {"Same as source", "Automatic", "Original size", "Other", "All", "4096 px"}) {
    widest = std::max(widest, std::max(168.0, std::ceil(Measure(Tr(text), 16, 400)) + 40));
  }
  return widest;
}

// The two special sizes are told apart by sign: below zero is automatic, exactly zero is the
// file's own size. Only positive values are shown as pixels.
QString AdvancedWindow::SizeLabel(int size) {
  if (size < 0) return Tr("Automatic");
  if (size == 0) return Tr("Original size");
  return QString::number(size) + QStringLiteral(" px");
}

AdvancedWindow::AdvancedWindow(std::optional<int> seed, std::vector<AddonEntry> addons)
    : AdvWindow(QStringLiteral("Advanced settings"), ControlWidth() + ControlLeft + RightMargin) {
  // The base constructor needed the width before these members were initialised, so the same sum
  // is made again here. The row helpers read both, so they must be set before the first row is
  // added.
  cw_ = ControlWidth();
  w_ = cw_ + ControlLeft + RightMargin;

  AddSection(QStringLiteral("SAVING"));
  quality_ = AddTextRow(QStringLiteral("JPEG / WebP quality (1-100)"),
                        QString::number(StoredInt("jpegquality", 90, 1, 100)));
  resolution_ = AddTextRow(QStringLiteral("Resolution (dpi)"), QString::number(StoredInt("dpi", 300, 10, 4800)));
  suffix_ = AddTextRow(QStringLiteral("File name suffix"), QString::fromStdString(Advanced::Suffix()));
  AddHint(lastLabel_, suffix_, "Type {effect} for the effect name and {parameters} for its slider values");
  batch_ = AddChoiceRow(QStringLiteral("Batch output format"),
                        {Tr("Same as source"), Tr("JPEG"), Tr("PNG"), Tr("WebP")});
  // The list position is the position in Advanced::BatchFormats, here and in Save, so the captions
  // above must keep the order of that array.
  const std::string format = Advanced::BatchFormat();
  const auto at = std::find(Advanced::BatchFormats.begin(), Advanced::BatchFormats.end(), format);
  batch_->setProperty("currentIndex", static_cast<int>(at - Advanced::BatchFormats.begin()));

  AddSection(QStringLiteral("SVG VECTOR IMAGES"));
  antialias_ = AddCheckRow(QStringLiteral("Antialiasing when saving SVG vector images"), Advanced::Antialiasing());
  Lang::SetTip(antialias_, "Off: hard pixel edges (for pixel art)");
  QStringList sizes;
  for (int size : SvgSizes) sizes << SizeLabel(size);
  sizes << Tr("Other");
  // AddChoiceRow moves y_ on to the next row, so the top of this one is kept for the size box that
  // shares it.
  const double sizeTop = y_;
  svgList_ = AddChoiceRow(QStringLiteral("Open SVG files at"), sizes);
  AddHint(lastLabel_, svgList_,
          "Size of the longest side. Automatic: original size, small files enlarged to 1024 pixels");
  svgSize_ = TextBox(64);
  svgSize_->setProperty("placeholderText", QStringLiteral("px"));
  svgSize_->setObjectName(QStringLiteral("AdvSvgSize"));
  Place(svgSize_, w_ - RightMargin - 64, sizeTop);
  const int stored = Advanced::SvgOpenSize();
  // A size found in SvgSizes selects its own entry; another one selects "Other", which sits just
  // past the end of the array. A stored 2048 selects entry 2, while 3000 selects entry 5 and goes
  // into the size box.
  const auto known = std::find(SvgSizes.begin(), SvgSizes.end(), stored);
  if (known != SvgSizes.end()) {
    svgList_->setProperty("currentIndex", static_cast<int>(known - SvgSizes.begin()));
  } else {
    svgList_->setProperty("currentIndex", static_cast<int>(SvgSizes.size()));
    svgSize_->setProperty("text", QString::number(stored));
  }
  // The list reports a user's choice and a change made by code through different signals. One
  // choice can raise both, which does no harm because UpdateSizeRow only derives its state from
  // the current index.
  OnSignal(svgList_, SIGNAL(activated(int)), [this] { UpdateSizeRow(); });
  OnSignal(svgList_, SIGNAL(currentIndexChanged()), [this] { UpdateSizeRow(); });

  const double colourTop = y_;
  const uint32_t contour = Advanced::ContourColor();
  // Zero stands for "no fixed colour" and is shown as an empty box. The box is 68 narrower than
  // the column to make room for the swatch and the pipette, each 28 wide with a gap of 6 before
  // it.
  colour_ = AddTextRow(QStringLiteral("Contours only: colour (empty: shape colours)"),
                       contour == 0 ? QString() : QString::fromStdString(ColourText::ColourToHex(contour)), cw_ - 68);
  colour_->setProperty("placeholderText", QStringLiteral("#RRGGBB"));
  swatch_ = MakeItem("Rectangle { width: 28; height: 28; radius: 4; border.width: 1; border.color: Theme.GrText;"
                     " color: \"transparent\"\n"
                     "  MouseArea { objectName: \"SwatchPress\"; anchors.fill: parent; cursorShape: Qt.PointingHandCursor } }",
                     nullptr);
  swatch_->setObjectName(QStringLiteral("AdvSwatch"));
  Place(swatch_, w_ - RightMargin - 62, colourTop);
  OnSignal(swatch_->findChild<QObject*>(QStringLiteral("SwatchPress")), SIGNAL(pressed(QQuickMouseEvent*)),
           [this] { ToggleColourPopup(); });
  pipette_ = PipetteButton::MakeFramed(QStringLiteral("AdvPipette"));
  // The pipette works on the text box alone: it starts from opaque black when the text is no
  // colour, and its pick reaches the swatch through textChanged.
  pipette_->GetColour = [this] { return ColourText::ParseColour(TextOf(colour_)).value_or(0xFF000000u); };
  pipette_->SetColour = [this](uint32_t c) {
    colour_->setProperty("text", QString::fromStdString(ColourText::ColourToHex(c)));
  };
  Place(pipette_, w_ - RightMargin - 28, colourTop);
  OnSignal(colour_, SIGNAL(textChanged()), [this] { UpdateSwatch(); });
  width_ = AddTextRow(QStringLiteral("Contours only: line width (pixels)"),
                      QString::fromStdString(Advanced::FormatFloat(Advanced::ContourWidth())));

  AddSection(QStringLiteral("PROGRAM"));
  update_ = AddCheckRow(QStringLiteral("Check for updates at start-up"), Advanced::UpdateCheck());
  seed_ = AddTextRow(QStringLiteral("Seed (empty: automatic)"), seed ? QString::number(*seed) : QString());
  QStringList cores{Tr("Automatic")};
  // Entry 0 is automatic and entry k means k cores, so the index itself is the setting. At most 8
  // are offered, and a larger current value selects the last entry: 12 on a machine with 4
  // processors shows 4.
  const int n = std::min(Parallelism::MachineProcessorCount(), 8);
  for (int k = 1; k <= n; ++k) cores << QString::number(k);
  cores_ = AddChoiceRow(QStringLiteral("Processor cores used by the effects"), cores);
  cores_->setProperty("currentIndex", std::clamp(Parallelism::Cores.load(std::memory_order_relaxed), 0, n));

  for (AddonEntry& addon : addons) {
    AddLabel(QString::fromStdString(addon.Title), LabelLeft, y_ + 3, 400, 22);
    // The click handler keeps the row's index, not a reference to its entry, because addons_ may
    // move its elements as it grows. The index is taken before emplace_back, so it is the one the
    // new entry gets.
    const size_t row = addons_.size();
    QQuickItem* button = AddButton(QString(), ControlLeft, y_ + 2, cw_, false, [this, row] { Press(row); }, 28);
    addons_.emplace_back(button, std::move(addon));
    y_ += RowStep;
  }
  // The add-on buttons were made without a caption; this gives them their first text and enabled
  // state.
  RefreshAddonRows();

  y_ += 14;
  cancel_ = AddButton(QStringLiteral("Cancel"), w_ - RightMargin - 260 - 16, y_, 130, false, [this] { Close(false); });
  cancel_->setObjectName(QStringLiteral("AdvCancel"));
  ok_ = AddButton(QStringLiteral("OK"), w_ - RightMargin - 130, y_, 130, true, [this] { Close(true); });
  ok_->setObjectName(QStringLiteral("AdvOk"));
  DefaultButton = ok_;

  // The popup is placed at the row of the colour box, over rows further down, so it needs the
  // higher z set below. PressGuard is created before the panel, which therefore lies above it and
  // gets its presses first.
  popup_ = MakeItem("Rectangle { width: 185; height: 171; radius: 15; color: Theme.GrPanel; visible: false\n"
                    "  CardShadow { anchors.fill: parent; z: -1 }\n  " + PressGuard + " }",
                    nullptr);
  popup_->setObjectName(QStringLiteral("AdvColourPopup"));
  Place(popup_, w_ - RightMargin - 185, colourTop + 32);
  popup_->setZ(10);
  panel_ = new ColorPanel();
  panel_->setObjectName(QStringLiteral("AdvColorPanel"));
  panel_->SetShowAlpha(false);
  panel_->setSize(QSizeF(153, 161));
  // The QObject parent ties the panel's lifetime to the popup; the parent item is what makes it
  // appear and move with it. Both are needed.
  panel_->setParent(popup_);
  panel_->setParentItem(popup_);
  panel_->setPosition(QPointF(20, 7));
  // Writing the text is enough to update the swatch as well. The flag keeps a colour loaded into
  // the panel by ToggleColourPopup from being written back over the user's text.
  connect(panel_, &ColorPanel::ColorChanged, this, [this] {
    if (!settingPanel_) colour_->setProperty("text", QString::fromStdString(ColourText::ColourToHex(panel_->Color())));
  });

  SetHeight(y_ + 34 + 24);
  // The first values were set before the signals were connected, so both dependent states are
  // worked out once here.
  UpdateSizeRow();
  UpdateSwatch();
}

// The extra gap separates a section from the rows above it, and the first heading, at 58, gets
// none. Its rows start at 58 + 28 = 86; after four rows of 34 y_ is 222, so the next heading
// stands at 234.
void AdvancedWindow::AddSection(const QString& text) {
  if (y_ > 64) y_ += 12;
  AddLabel(text, LabelLeft, y_, 700, 20);
  y_ += 28;
}

FmxLabel* AdvancedWindow::AddLabel(const QString& text, double left, double top, int weight, double height) {
  auto* label = static_cast<FmxLabel*>(
      MakeItem("FmxLabel { fontSize: 13; fontFamily: Theme.PlatformFont; color: Theme.GrText }", nullptr));
  label->SetFontWeight(weight);
  label->SetText(text);
  // Headings may use the dialog's width less both margins. Row labels stop at 314, which from the
  // left margin of 24 ends at 338, 10 short of the control column. The width is measured on the
  // translation, not on the text passed in.
  const double limit = weight >= 700 ? w_ - 48 : 314;
  label->setSize(QSizeF(std::min(limit, std::ceil(Measure(Tr(text.toStdString()), 13, weight)) + 4), height));
  label->setCursor(Qt::ArrowCursor);
  // Kept for AddHint, which must be called before another label is added.
  lastLabel_ = label;
  return Place(label, left, top);
}

QQuickItem* AdvancedWindow::TextBox(double width) {
  QQuickItem* box = MakeItem(
      "TextField { property string toolTip: \"\"; height: 28; font.pixelSize: 13; leftPadding: 6; rightPadding: 6;"
      " topPadding: 4; bottomPadding: 4\n"
      "  ToolTip.visible: hovered && toolTip !== \"\"; ToolTip.text: toolTip; ToolTip.delay: 600 }",
      nullptr);
  box->setWidth(width);
  return box;
}

// A width of 0 means the full control column. The label is 22 high and the box 28, so the offset
// of 3 centres one on the other.
QQuickItem* AdvancedWindow::AddTextRow(const QString& label, const QString& text, double width) {
  AddLabel(label, LabelLeft, y_ + 3, 400, 22);
  QQuickItem* box = TextBox(width > 0 ? width : cw_);
  box->setProperty("text", text);
  Place(box, ControlLeft, y_);
  y_ += RowStep;
  return box;
}

// Starts on the first entry; callers select another one afterwards. The tip is held back while the
// list is open so that it does not cover the entries.
QQuickItem* AdvancedWindow::AddChoiceRow(const QString& label, const QStringList& items) {
  AddLabel(label, LabelLeft, y_ + 3, 400, 22);
  QQuickItem* list = MakeItem(
      "ComboBox { property string toolTip: \"\"; height: 28\n"
      "  ToolTip.visible: hovered && !popup.visible && toolTip !== \"\"; ToolTip.text: toolTip; ToolTip.delay: 600\n"
      "  HoverHandler { cursorShape: Qt.PointingHandCursor } }",
      nullptr);
  list->setWidth(cw_);
  list->setProperty("model", items);
  list->setProperty("currentIndex", 0);
  Place(list, ControlLeft, y_);
  y_ += RowStep;
  return list;
}

QQuickItem* AdvancedWindow::AddCheckRow(const QString& text, bool ticked) {
  QQuickItem* box = MakeItem(
      "CheckBox { property string toolTip: \"\"; height: 22; font.pixelSize: 13\n"
      "  ToolTip.visible: hovered && toolTip !== \"\"; ToolTip.text: toolTip; ToolTip.delay: 600\n"
      "  HoverHandler { cursorShape: Qt.PointingHandCursor } }",
      nullptr);
  box->setWidth(w_ - 48);
  box->setProperty("text", text);
  box->setProperty("checked", ticked);
  Place(box, LabelLeft, y_ + 3);
  y_ += RowStep;
  return box;
}

// The label must already be sized and placed, since the icon's position is taken from its right
// edge. All three items get the hint, so it shows wherever the pointer rests on them.
void AdvancedWindow::AddHint(FmxLabel* label, QQuickItem* control, const std::string& hint) {
  QQuickItem* icon = MakeItem(
      "Item { property string toolTip: \"\"; width: 14; height: 14\n"
      "  SvgIcon { anchors.fill: parent; icon: \"Info\"; foreground: Theme.GrText }\n"
      "  HoverHandler { id: hover; cursorShape: Qt.ArrowCursor }\n"
      "  ToolTip.visible: hover.hovered && toolTip !== \"\"; ToolTip.text: toolTip; ToolTip.delay: 300 }",
      nullptr);
  Place(icon, label->x() + label->width() + 4, label->y() + 6);
  Lang::SetTip(control, hint);
  Lang::SetTip(label, hint);
  Lang::SetTip(icon, hint);
}

void AdvancedWindow::UpdateSizeRow() {
  const bool other = Selected(svgList_) == static_cast<int>(SvgSizes.size());
  svgSize_->setVisible(other);
  // The size box is 64 wide and right-aligned in the column, so giving up 70 leaves a gap of 6
  // between the two.
  svgList_->setWidth(other ? cw_ - 64 - 6 : cw_);
}

void AdvancedWindow::UpdateSwatch() {
  const auto parsed = ColourText::ParseColour(TextOf(colour_));
  // Alpha is forced to opaque so that a parsed colour is always visible; a text that is no colour
  // leaves the swatch see-through.
  swatch_->setProperty("color", parsed ? QColor::fromRgba(*parsed | 0xFF000000u) : QColor(Qt::transparent));
}

void AdvancedWindow::ToggleColourPopup() {
  // The panel takes over the box's colour only on opening. If the text does not parse, it keeps
  // the colour it had.
  if (!popup_->isVisible()) {
    if (auto parsed = ColourText::ParseColour(TextOf(colour_))) {
      settingPanel_ = true;
      panel_->SetColor(*parsed | 0xFF000000u);
      settingPanel_ = false;
    }
  }
  popup_->setVisible(!popup_->isVisible());
}

// The popup is closed when the frame starts to move.
void AdvancedWindow::OnDragStart() { popup_->setVisible(false); }

void AdvancedWindow::RefreshAddonRows() {
  for (auto& [button, addon] : addons_) {
    // An entry without a Where function counts as not installed. Only a copy in the program's own
    // place disables the button, as it cannot be removed from here.
    const AddonPlace place = addon.Where ? addon.Where() : AddonPlace::None;
    button->setEnabled(place != AddonPlace::Program);
    const char* caption = place == AddonPlace::None ? "Download" : place == AddonPlace::User ? "Remove" : "Installed";
    button->setProperty("text", Tr(caption));
  }
}

void AdvancedWindow::Press(size_t row) {
  AddonEntry& addon = addons_.at(row).second;
  // The place is looked up again rather than taken from the caption, which may be out of date. An
  // add-on that has been installed meanwhile is therefore never offered for download again.
  const AddonPlace place = addon.Where ? addon.Where() : AddonPlace::None;
  if (place != AddonPlace::None) {
    if (place == AddonPlace::User && addon.Remove) addon.Remove();
    RefreshAddonRows();
    return;
  }
  if (!addon.Show) return;
  // The offer may close after this window has been deleted, so the continuation holds a guarded
  // pointer. It ignores the outcome because the refresh asks Where for the actual state.
  QPointer<AdvancedWindow> self(this);
  addon.Show()->Then([self](bool) {
    if (self) self->RefreshAddonRows();
  });
}

std::string AdvancedWindow::Save() {
  // A text that is no number keeps the stored value, and a number out of range is pulled to the
  // nearest limit: 0 is saved as 1, 150 as 100.
  Settings::Set("jpegquality", std::to_string(IntOf(quality_, StoredInt("jpegquality", 90, 1, 100), 1, 100)));
  Settings::Set("dpi", std::to_string(IntOf(resolution_, StoredInt("dpi", 300, 10, 4800), 10, 4800)));
  Settings::Set("suffix", Advanced::CleanSuffix(TextOf(suffix_)));
  // Entry 0, no selection and an index past the array are all saved as "source".
  const int format = Selected(batch_);
  Settings::Set("batchformat",
                format <= 0 || format >= static_cast<int>(Advanced::BatchFormats.size())
                    ? std::string("source")
                    : std::string(Advanced::BatchFormats[static_cast<size_t>(format)]));
  Settings::Set("antialiasing", antialias_->property("checked").toBool() ? "1" : "0");

  int size = 0;
  const int position = Selected(svgList_);
  if (position == static_cast<int>(SvgSizes.size())) {
    // An unreadable custom size falls back to the current one, or to 1024 when that is automatic
    // or original and so not positive. A typed 20 becomes 64.
    const int current = Advanced::SvgOpenSize();
    size = IntOf(svgSize_, current > 0 ? current : 1024, 64, 8192);
  } else {
    // The clamp turns a missing selection (-1) into the first entry, automatic.
    size = SvgSizes[static_cast<size_t>(std::clamp(position, 0, static_cast<int>(SvgSizes.size()) - 1))];
  }
  Settings::Set("svgopensize", size < 0 ? std::string("auto") : std::to_string(size));

  const std::string colour = TextOf(colour_);
  // Three outcomes: an empty box stores "shape", a valid colour is stored as hex, and any other
  // text leaves the earlier setting untouched.
  if (TextTools::Trim(colour).empty()) Settings::Set("contourcolor", "shape");
  else if (auto parsed = ColourText::ParseColour(colour)) Settings::Set("contourcolor", ColourText::ColourToHex(*parsed));

  const float width = Advanced::ParseFloat(TextOf(width_)).value_or(Advanced::ContourWidth());
  Settings::Set("contourwidth", Advanced::FormatFloat(std::clamp(width, 0.1f, 50.0f)));
  Settings::Set("updatecheck", update_->property("checked").toBool() ? "1" : "0");
  Settings::Set("cores", std::to_string(std::max(Selected(cores_), 0)));

  // Both overrides are dropped after the new values are stored and before Apply, so that Apply
  // runs without them.
  Advanced::SetAntialiasingOverride(std::nullopt);
  Advanced::SetContourOverride(std::nullopt);
  Advanced::Apply();
  // The seed is neither checked nor stored here; the caller has to interpret the text, where empty
  // means automatic.
  return std::string(TextTools::Trim(TextOf(seed_)));
}

}  // namespace gr
