// The text window: one line of text and one logo laid over the result, styled
// here and moved, scaled, turned and faded on the canvas, then drawn into the
// picture as one step. The font list is filled once from the installed
// families by their base names. A cancelled logo is kept for the next
// "Load watermark...", placed relative to the picture then shown.
#include <QCollator>
#include <QCursor>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QStringList>

#include <algorithm>
#include <cctype>

#include "app/Controls/ImageView.h"
#include "app/Dialogs/ColorPanel.h"
#include "app/Dialogs/PipetteButton.h"
#include "app/Lang.h"
#include "app/NumberText.h"
#include "app/Palette.h"
#include "app/TextTools.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ShellHooks.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/effects/photolab/PaintKit.h"
#include "core/image/Numerics.h"

namespace gr {

namespace {

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  if (end.size() > text.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - end.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// A number typed in a box: the point or the comma as decimal separator.
std::optional<double> ReadBoxNumber(QQuickItem* box) {
  std::string text(TextTools::Trim(box->property("text").toString().toStdString()));
  std::replace(text.begin(), text.end(), ',', '.');
  return NumberText::ParseInvariantDouble(text, false);
}

}  // namespace

std::string MainWindow::BaseFontFamily(std::string_view name) {
  std::string_view base = TextTools::Trim(name);
  constexpr std::string_view variable = "Segoe UI Variable";
  if (base.size() >= variable.size() && EndsWithIgnoringCase(base.substr(0, variable.size()), variable)) {
    return std::string(variable);
  }
  for (;;) {
    auto suffix = std::find_if(FontStyleSuffixes.begin(), FontStyleSuffixes.end(),
                               [base](std::string_view end) { return EndsWithIgnoringCase(base, end); });
    if (suffix == FontStyleSuffixes.end()) return std::string(base);
    base = TextTools::Trim(base.substr(0, base.size() - suffix->size()));
  }
}

std::vector<std::string> MainWindow::FontList(const std::vector<std::string>& families) {
  QCollator collator;  // the current culture's order
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  QStringList names;
  for (const std::string& family : families) {
    const QString name = QString::fromStdString(BaseFontFamily(family));
    const bool known = std::any_of(names.begin(), names.end(),
                                   [&](const QString& other) { return collator.compare(name, other) == 0; });
    if (!known) names.append(name);
  }
  std::stable_sort(names.begin(), names.end(),
                   [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  std::vector<std::string> list;
  for (const QString& name : names) list.push_back(name.toStdString());
  return list;
}

void MainWindow::WireText() {
  auto close = [this] { CloseTextWindow(); };
  SignalRelay::Connect(ui_.TextClose, "clicked", close);
  SignalRelay::Connect(ui_.TextCancel, "clicked", close);
  SignalRelay::Connect(ui_.TextApply, "clicked", [this] { ApplyMarks(); });
  SignalRelay::Connect(ui_.TextWatermark, "clicked", [this] { LoadWatermark(); });
  SignalRelay::Connect(ui_.TextInput, "textChanged", [this] { TextChanged(); });
  SignalRelay::Connect(ui_.TextSize, "textChanged", [this] {
    if (TextGuard) return;
    // A size below 4 is left alone while it is typed: "1" may become "12".
    const std::optional<double> value = ReadBoxNumber(ui_.TextSize);
    if (!value || !(*value >= 4)) return;
    TextMark.Size = static_cast<float>(std::min(500.0, *value));
    StyleTextInput();
  });
  auto onPress = [](QQuickItem* item, std::function<void()> action) {
    PressCatcher::Attach(item, Qt::LeftButton, 1, [action = std::move(action)](QMouseEvent&) { action(); });
  };
  onPress(ui_.TextSmaller, [this] { SetTextSize(TextMark.Size - 1); });
  onPress(ui_.TextLarger, [this] { SetTextSize(TextMark.Size + 1); });
  onPress(ui_.TextBold, [this] {
    TextMark.Bold = !TextMark.Bold;
    StyleTextInput();
  });
  onPress(ui_.TextItalic, [this] {
    TextMark.Italic = !TextMark.Italic;
    StyleTextInput();
  });
  onPress(ui_.TextShadow, [this] {
    TextShadow = !TextShadow;
    ShowShadowSwitch();
    View().Invalidate();
  });
  // The colour pop-up closes 3 s after it opened, or as soon as the pointer
  // has left it after that.
  onPress(ui_.TextColour, [this] {
    ui_.TextColourPanel->SetColor(TextMark.Colour);
    ui_.TextColourRect->setVisible(true);
    TextTimer.setInterval(3000);
    TextTimer.start();
  });
  connect(&TextTimer, &QTimer::timeout, this, [this] {
    TextTimer.setInterval(300);
    QQuickItem* popup = ui_.TextColourRect;
    const QPointF pointer = popup->mapFromGlobal(QCursor::pos());
    if (popup->isVisible() && popup->contains(pointer)) return;
    TextTimer.stop();
    popup->setVisible(false);
  });
  // Presses on the pop-up beside the colour panel stop there.
  PressCatcher::Attach(ui_.TextColourRect, Qt::AllButtons, -1, [](QMouseEvent&) {});
  connect(ui_.TextColourPanel, &ColorPanel::ColorChanged, this, [this] {
    TextMark.Colour = ui_.TextColourPanel->Color();
    TextColourChosen = true;
    StyleTextInput();
  });
  ui_.TextPipette->GetColour = [this] { return TextMark.Colour; };
  ui_.TextPipette->SetColour = [this](uint32_t picked) {
    TextMark.Colour = (picked & 0x00FFFFFFu) | (TextMark.Colour & 0xFF000000u);
    TextColourChosen = true;
    ui_.TextColourPanel->SetColor(TextMark.Colour);
    StyleTextInput();
  };
  SignalRelay::Connect(ui_.TextFonts, "currentIndexChanged", [this] {
    if (TextGuard) return;
    const QStringList names = ui_.TextFonts->property("model").toStringList();
    const int index = ui_.TextFonts->property("currentIndex").toInt();
    if (index < 0 || index >= names.size()) return;
    TextMark.FontFamily = names[index].toStdString();
    StyleTextInput();
  });
  // Escape closes the window and Enter applies, unless a button takes its
  // own Enter; the arrow keys nudge a mark before a control sees them.
  EventHook::Install(window_, [this](QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !ui_.TextWindow->isVisible() || ShortcutsBlocked()) return false;
    auto& key = *static_cast<QKeyEvent*>(event);
    switch (key.key()) {
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Up:
      case Qt::Key_Down:
        if ((key.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) != 0) return false;
        return TextWindowKeyDown(key.key(), (key.modifiers() & Qt::ShiftModifier) != 0);
      default: {
        QQuickItem* focused = window_->activeFocusItem();
        if (focused == nullptr || (focused != ui_.TextWindow && !ui_.TextWindow->isAncestorOf(focused))) return false;
        return DialogKeys(
            key, focused, [this] { ApplyMarks(); }, [this] { CloseTextWindow(); });
      }
    }
  });
  // The picture goes through the program's own reader on a worker, which
  // tells the user what went wrong with a file.
  PickLogo = [this] {
    return PickOpenFile(Lang::T("Select image file"), {OpenFileTypes(), AllFilesType()})
        .then(this,
              [this](std::optional<std::string> path) {
                if (!path) return Ready<Picture>(nullptr);
                return Read(*path).then(this, [](std::optional<PictureFile::Opened> opened) {
                  return opened ? opened->Buffer : Picture();
                });
              })
        .unwrap();
  };
  WireMarksCanvas();
}

void MainWindow::OpenTextWindow() {
  if (ui_.TextWindow->isVisible()) {
    CloseTextWindow();
    return;
  }
  if (ToolRefused()) return;
  LeaveTools(true);
  if (!ui_.TextFonts->property("model").isValid() || ui_.TextFonts->property("model").isNull()) {
    // Filled on the first opening only: a font installed later shows after
    // the next start.
    std::vector<std::string> installed;
    if (InstalledFonts) {
      installed = InstalledFonts();
    } else {
      for (const QString& family : QFontDatabase::families()) installed.push_back(family.toStdString());
    }
    QStringList names;
    for (const std::string& name : FontList(installed)) names.append(QString::fromStdString(name));
    TextGuard = true;
    ui_.TextFonts->setProperty("model", names);
    const int selected = static_cast<int>(names.indexOf(QString::fromStdString(TextMark.FontFamily)));
    ui_.TextFonts->setProperty("currentIndex", selected);
    if (auto* list = ui_.TextFonts->property("list").value<QQuickItem*>(); list != nullptr && selected >= 0)
      QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, selected), Q_ARG(int, 1 /* Center */));
    TextGuard = false;
  }
  ui_.TextWindow->setVisible(true);
  BringToFront(ui_.TextWindow);
  ShowShadowSwitch();
  View().Overlay = MarksPainter();
  if (!TextMark.Text.empty()) ShowTextMark();
  SetTextSize(TextMark.Size);
  StyleTextInput();
  ui_.TextInput->forceActiveFocus();
}

void MainWindow::CloseTextWindow() {
  if (!ui_.TextWindow->isVisible()) return;
  if (ImageMark.Visible && ImageMark.Picture && StepIndex >= 0) {
    const PixelBuffer& result = *Steps[StepIndex].Buffer;
    const QPointF centre = ImageMark.GetCenter();
    RememberedLogo = {true,           ImageMark.Picture, ImageMark.Width() / result.Width, ImageMark.Opacity,
                      ImageMark.Angle, centre.x() / result.Width, centre.y() / result.Height};
  }
  ImageMark.Visible = false;
  ImageMark.Picture = nullptr;
  TextMark.Visible = false;
  Dragging = MarkDrag{};
  ui_.TextColourRect->setVisible(false);
  TextTimer.stop();
  ui_.TextWindow->setVisible(false);
  View().Overlay = nullptr;
  View().unsetCursor();
  View().Invalidate();
}

void MainWindow::TextChanged() {
  TextMark.Text = ui_.TextInput->property("text").toString().toStdString();
  if (!TextTools::Trim(TextMark.Text).empty() && !TextMark.Visible && ui_.TextWindow->isVisible()) ShowTextMark();
  ImageMarkActive = false;
  View().Invalidate();
}

namespace {

// The picture point under the middle of the canvas.
QPointF ViewCentre(const ImageView& view) {
  const QRectF shown = view.ImageRect();
  return {(view.width() / 2 - shown.left()) / view.Zoom, (view.height() / 2 - shown.top()) / view.Zoom};
}

}  // namespace

void MainWindow::ShowTextMark() {
  TextMark.Visible = true;
  if (!TextColourChosen) TextMark.Colour = Palette::Light ? 0xFF2A3744u : 0xBFFFFFFFu;
  TextMark.Angle = 0;
  TextMark.Opacity = 1;
  TextMark.SetCenter(ViewCentre(View()));
  StyleTextInput();
}

void MainWindow::SetTextSize(double size) {
  TextMark.Size = static_cast<float>(std::clamp(size, 4.0, 500.0));
  TextGuard = true;
  ui_.TextSize->setProperty("text", QString::number(RoundEven(static_cast<double>(TextMark.Size)), 'f', 0));
  TextGuard = false;
  StyleTextInput();
}

void MainWindow::StyleTextInput() {
  QFont font(QString::fromStdString(TextMark.FontFamily));
  font.setPixelSize(std::max(1, static_cast<int>(RoundEven(TextMark.Size))));
  font.setWeight(TextMark.Bold ? QFont::Bold : QFont::Normal);
  font.setItalic(TextMark.Italic);
  ui_.TextInput->setProperty("font", font);
  ui_.TextInput->setProperty("color", QColor::fromRgba(TextMark.Colour | 0xFF000000u));
  View().Invalidate();
}

void MainWindow::ShowShadowSwitch() {
  ui_.TextShadow->setProperty("on", TextShadow);
  if (auto* knob = ui_.TextShadow->property("knob").value<QQuickItem*>()) knob->setX(TextShadow ? 21 : 1);
}

QFuture<void> MainWindow::LoadWatermark() {
  if (StepIndex < 0) return Done();
  if (!ImageMark.Visible && RememberedLogo.Set) {
    const LogoMemory& logo = RememberedLogo;
    const double resultWidth = Steps[StepIndex].Buffer->Width, resultHeight = Steps[StepIndex].Buffer->Height;
    const double width = logo.Picture->Width;
    ImageMark.Picture = logo.Picture;
    ImageMark.Scale = std::clamp(logo.WidthFraction * resultWidth / width, 12 / width, 2 * resultWidth / width);
    ImageMark.MaxWidth = 2 * resultWidth;
    ImageMark.Opacity = logo.Opacity;
    ImageMark.Angle = logo.Angle;
    ImageMark.Visible = true;
    ImageMark.SetCenter({logo.CentreX * resultWidth, logo.CentreY * resultHeight});
    View().Invalidate();
    return Done();
  }
  return PickLogo().then(this, [this](Picture picture) {
    if (picture && !ToolRefused() && ui_.TextWindow->isVisible()) PlaceWatermark(picture);
  });
}

void MainWindow::PlaceWatermark(std::shared_ptr<const PixelBuffer> picture) {
  if (!picture || StepIndex < 0) return;
  picture = PaintKit::TrimTransparent(picture);
  if (picture->Width <= 0 || picture->Height <= 0) return;
  const double resultWidth = Steps[StepIndex].Buffer->Width;
  ImageMark.Picture = picture;
  ImageMark.Scale = std::min(1.0, 0.25 * resultWidth / picture->Width);
  ImageMark.MaxWidth = 2 * resultWidth;
  ImageMarkActive = true;
  ImageMark.Visible = true;
  ImageMark.Opacity = 1;
  ImageMark.Angle = 0;
  ImageMark.SetCenter(ViewCentre(View()));
  View().Invalidate();
}

QFuture<void> MainWindow::ApplyMarks() {
  const bool text = TextMark.Visible && !TextMark.Text.empty();
  const bool logo = ImageMark.Visible && ImageMark.Picture != nullptr;
  if ((!text && !logo) || ToolRefused()) {
    CloseTextWindow();
    return Done();
  }
  // The worker draws copies of the marks, so the window may change them at once.
  std::optional<gr::TextMark> textCopy;
  if (text) textCopy = TextMark;
  std::optional<gr::ImageMark> logoCopy;
  Picture reduced;
  if (logo) {
    logoCopy = ImageMark;
    reduced = ImageMark.GetScaled(static_cast<int32_t>(RoundEven(ImageMark.Width())));
  }
  const HistoryStep step = Steps[StepIndex];
  const bool shadow = TextShadow;
  CloseTextWindow();
  TextMark.Text.clear();
  ui_.TextInput->setProperty("text", QString());
  struct Drawn {
    Picture Buffer, Image;
  };
  return Waiting<Drawn>([result = step.Buffer, textCopy, logoCopy, reduced, shadow] {
           auto drawn = std::make_shared<const PixelBuffer>(PaintKit::DrawOn(*result, [&](Canvas& canvas) {
             if (logoCopy) DrawMark(canvas, *logoCopy, reduced, shadow);
             if (textCopy) DrawMark(canvas, *textCopy, nullptr, shadow);
           }));
           return Drawn{drawn, HistoryStep::ToImage(*drawn)};
         })
      .then(this, [this, step](Drawn drawn) {
        PushStep(drawn.Buffer, drawn.Image, step.Source, step.SourceImage(), nullptr);
        RestartPreviewTimer();
      });
}

void MainWindow::DrawMark(Canvas& canvas, const FloatingMark& mark, const std::shared_ptr<const PixelBuffer>& logo,
                          bool shadow) {
  canvas.Save();
  const QPointF centre = mark.GetCenter();
  canvas.Translate(static_cast<float>(centre.x()), static_cast<float>(centre.y()));
  canvas.RotateDegrees(mark.Angle);
  canvas.Translate(static_cast<float>(-centre.x()), static_cast<float>(-centre.y()));
  if (const auto* text = dynamic_cast<const gr::TextMark*>(&mark)) {
    const Font font = PaintKit::MakeFont(text->FontFamily, text->Bold, text->Italic, text->Size);
    PaintKit::DrawText(canvas, text->Text, static_cast<float>(text->X), static_cast<float>(text->GetBaseline()),
                       font, text->Colour, text->Opacity, shadow, 1.0f);
  } else if (logo) {
    const Rect where = Rect::FromXYWH(static_cast<float>(mark.X), static_cast<float>(mark.Y),
                                      static_cast<float>(mark.Width()), static_cast<float>(mark.Height()));
    PaintKit::DrawImage(canvas, *logo, where, mark.Opacity);
  }
  canvas.Restore();
}

void MainWindow::StageTextWindow(double angle) {
  OpenTextWindow();
  if (!ui_.TextWindow->isVisible()) return;
  // About 32 units high on screen, whatever the picture's size.
  SetTextSize(std::max(4.0, RoundEven(32 / View().Zoom)));
  ui_.TextInput->setProperty("text", QStringLiteral("Grisaillerie"));
  TextMark.Angle = static_cast<float>(angle);
  // A red logo, half as high as wide, 300 units above the text.
  auto logo = std::make_shared<PixelBuffer>(400, 200);
  std::fill(logo->Pixels.begin(), logo->Pixels.end(), 0xFFD02030u);
  PlaceWatermark(logo);
  ImageMark.Y -= 300 / View().Zoom;
  ImageMark.Opacity = 0.6f;
  // Both a little right of the middle, clear of the text window.
  for (FloatingMark* mark : {static_cast<FloatingMark*>(&TextMark), static_cast<FloatingMark*>(&ImageMark)})
    mark->X += 150 / View().Zoom;
  ui_.TextInput->forceActiveFocus();
  View().Invalidate();
}

}  // namespace gr
