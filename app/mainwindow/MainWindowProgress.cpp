// The progress display of long runs on the program bar: the growing bar, the
// percentage riding on its end, the effect's name left of it and the pause
// button at the right.
#include <QFontMetricsF>
#include <QQuickItem>

#include <cmath>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "core/effects/EffectCatalog.h"
#include "core/image/Numerics.h"

namespace gr {

// Turns a percentage into the bar's width and hangs both labels on its right end, hiding each
// while the bar is too short for it; a value outside 0 to 100 hides the whole display. Width,
// position and opacity are set as properties that may be animated, and WithoutTransitions switches
// this off around changes that must happen at once.
void MainWindow::WithoutTransitions(QQuickItem* item, const std::function<void()>& action) {
  const QVariant kept = item->property("transitions");
  item->setProperty("transitions", false);
  action();
  // An item that had no such property yet ends up with transitions switched on.
  item->setProperty("transitions", kept.isValid() ? kept : QVariant(true));
}

// Places the hidden label without animation, so it does not slide in from its old position; just
// the opacity then runs from 0 to 1.
void MainWindow::FadeIn(QQuickItem* label, double left) {
  WithoutTransitions(label, [&] {
    label->setProperty("x", left);
    label->setProperty("opacity", 0.0);
  });
  label->setVisible(true);
  label->setProperty("opacity", 1.0);
}

void MainWindow::ShowProgress(int percent) {
  const MainWindowControls& ui = ui_;
  if (percent < 0 || percent > 100) {
    ui.PauseRect->setVisible(false);
    ui.ProgressNameLabel->setVisible(false);
    ui.ProgressLabel->setVisible(false);
    ui.ProgressBarRect->setVisible(false);
    // Back to zero at once, so the next run does not start with the bar shrinking from its old
    // length.
    WithoutTransitions(ui.ProgressBarRect, [&] { ui.ProgressBarRect->setProperty("width", 0.0); });
    return;
  }
  const double barWidth = ui.ProgramBarRect->width();
  // The brush panel comes with the brush tools; until then it is never open.
  if (!ui.PauseRect->isVisible() && !BatchRunning) {
    const double right = barWidth - 162;
    // The label may have no width before its first layout, and 36 stands in for it. That gives an
    // inner width of 53, a button of 98 and, with 22.5 rounded to even, the icon at 22.
    const double label = ui.PauseLabel->width() > 0 ? ui.PauseLabel->width() : 36;
    const double inner = std::ceil(label) + 17;
    const double width = std::max(98.0, inner + 19);
    ui.PauseRect->setWidth(width);
    ui.PauseRect->setX(right - width);
    const double icon = RoundEven((width - inner) * 0.5);
    ui.PauseSvg->setX(icon);
    ui.PauseLabel->setX(icon + 15);
    ui.PauseRect->setVisible(true);
  }
  // On a bar 1000 wide the 98-wide button starts at 740, leaving 720; 50 percent then fills 360.
  const double available = ui.PauseRect->isVisible() ? ui.PauseRect->x() - 20 : barWidth - 170;
  const double fill = std::max(0.0, available * percent / 100);
  ui.ProgressBarRect->setVisible(true);
  ui.ProgressLabel->SetText(QString::number(percent) + QStringLiteral("%"));
  if (fill < 50) {
    ui.ProgressLabel->setVisible(false);
  } else if (!ui.ProgressLabel->isVisible()) {
    // Starts at the end of the bar as it was before this call, then moves along with it, so the
    // bar's width has to be set afterwards.
    FadeIn(ui.ProgressLabel, ui.ProgressBarRect->width() - 48);
  }
  ui.ProgressLabel->setProperty("x", fill - 48);
  ui.ProgressBarRect->setProperty("width", fill);

  const auto effect = EffectCatalog::Find(RunningId);
  const QString name = QString::fromStdString(Lang::T(effect ? effect->Name : std::string()));
  ui.ProgressNameLabel->SetText(name);
  QFont font(ui.ProgressNameLabel->FontFamily());
  font.setPixelSize(13);
  font.setWeight(QFont::Normal);
  const double nameWidth = std::ceil(QFontMetricsF(font, FmxText::LayoutDevice()).horizontalAdvance(name)) + 2;
  ui.ProgressNameLabel->setWidth(nameWidth);
  const double nameLeft = (fill - 48) + 6 - nameWidth;
  // This bound keeps the name at least 24 from the left: a name 80 wide needs a fill of 146, which
  // puts it at 146 - 42 - 80.
  if (nameWidth + 66 > fill) {
    ui.ProgressNameLabel->setVisible(false);
  } else if (!ui.ProgressNameLabel->isVisible()) {
    FadeIn(ui.ProgressNameLabel, nameLeft);
  }
  ui.ProgressNameLabel->setProperty("x", nameLeft);
}

}  // namespace gr
