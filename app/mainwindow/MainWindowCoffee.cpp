// The donation reminder: every save counts; every 20th lets the cup on the
// main bar steam for half a minute, and from the 10th on the donation card
// is offered once.
#include <QMetaObject>

#include <algorithm>
#include <string>

#include "app/Controls/FmxText.h"
#include "app/Controls/Steam.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/NumberText.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"

namespace gr {

namespace {

int SavedCount() { return NumberText::ParseInt32(Settings::Get("saves", "0")).value_or(0); }

}  // namespace

void MainWindow::OnImageSaved() {
  const int n = SavedCount() + 1;
  Settings::Set("saves", std::to_string(n));
  if (n % 20 == 0) SteamCup(30000);
  if (n >= 10 && Settings::Get("coffeeasked", "0") != "1") {
    // After the save's own work, on the UI thread's queue.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (ui_.CoffeeWindow->isVisible()) return;
          ShowCoffee();
          if (ui_.CoffeeWindow->isVisible()) Settings::Set("coffeeasked", "1");
        },
        Qt::QueuedConnection);
  }
}

void MainWindow::SteamCup(int milliseconds) {
  if (SteamTicks == 0) {
    ui_.SkSvg9->SetIcon(QStringLiteral("CupNoSteam"));
    if (auto* steam = qobject_cast<Steam*>(ui_.SteamBox)) {
      steam->Phase = 0;
      steam->update();
    }
    ui_.SteamBox->setVisible(true);
  }
  SteamTicks = std::max(SteamTicks, milliseconds / 100);
  SteamTimer.start();
}

void MainWindow::ShowCoffee() {
  QQuickItem* brushPanel = ui_.Root->findChild<QQuickItem*>(QStringLiteral("BrushPanel"));
  if (brushPanel != nullptr && brushPanel->isVisible()) return;
  const int n = SavedCount();
  ui_.CoffeeSaves->setVisible(n >= 10);
  ui_.CoffeeSaves->SetText(QString::fromStdString(Lang::Format("You have saved %d images with Grisaillerie.", {n})));
  ui_.CoffeeWindow->setVisible(true);
  ui_.CoffeeBuy->forceActiveFocus(Qt::OtherFocusReason);
}

}  // namespace gr
