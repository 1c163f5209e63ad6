// The window's keyboard through its real key handlers: the two shortcut
// tables row by row (modifiers, a focused text box, the key), the hidden
// effect keys, the open menu's keys and the focus ring.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/Controls/QuickStart.h"
#include "support/TempFolder.h"
#include "app/Dialogs/AdvWindow.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/ImageView.h"
#include "app/Palette.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

constexpr Qt::KeyboardModifiers Ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers Alt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers Shift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers Meta = Qt::MetaModifier;
constexpr Qt::KeyboardModifiers None = Qt::NoModifier;

class MainWindowKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::Set("theme", "");
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->PickOpenFile = [](const std::string&, const std::vector<MainWindow::FileType>&) {
      return MainWindow::Ready<std::optional<std::string>>(std::nullopt);
    };
    window_->KeyActionRan = [this](std::string_view name) { ran_.emplace_back(name); };
    // The help, about and update rows run for real: nothing leaves the test.
    window_->Launch = [](const QUrl&) {};
    window_->HelpFolder = [this] { return help_ / "Help"; };
    window_->UpdateAddress = "http://127.0.0.1:9/studio_version.txt";
    window_->UpdateTimeoutMs = 300;
    Show();
  }
  void TearDown() override {
    window_.reset();
    Settings::Set("theme", "");
  }
  void Show() {
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
  }

  // One key through the window, as the platform delivers it.
  void Press(int key, Qt::KeyboardModifiers modifiers = None, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(window_->Window(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(window_->Window(), &release);
  }

  // Puts the window back where a row found it.
  void Settle() {
    MainWindow& w = *window_;
    if (Ui().MessageShade->isVisible()) w.EndMessage(false);
    // Dialogs a row opened (advanced settings, effect gallery) are closed.
    while (AdvWindow* dialog = AdvWindow::Top()) {
      dialog->Close(false);
      QCoreApplication::processEvents();
    }
    // A tour a row started would take every key after it.
    if (QuickStart* tour = QuickStart::Current()) tour->Finish();
    w.CloseMenu();
    Ui().ZoomWindow->setVisible(false);
    Ui().CoffeeWindow->setVisible(false);
    Ui().BatchPanel->setVisible(false);
    if (Palette::Light) w.ToggleTheme();
    if (!w.Window()->isVisible()) Show();
    QCoreApplication::processEvents();
    ran_.clear();
  }

  QQuickItem* AddTextBox() {
    textBox_ = testing::MakeQml("import QtQuick\nTextInput { width: 120; height: 20; x: 600; y: 300 }");
    auto* box = qobject_cast<QQuickItem*>(textBox_.get());
    box->setParentItem(Ui().Root);
    return box;
  }

  const MainWindowControls& Ui() const { return window_->Named(); }

  std::vector<std::string> ran_;
  testing::TempFolder help_;
  std::unique_ptr<QObject> textBox_;
  std::unique_ptr<MainWindow> window_;
};

struct KeyCase {
  int Key;
  Qt::KeyboardModifiers Modifiers;
  bool TextBox;
  const char* Action;  // "" for none
};

// Table A: Ctrl, Alt or the Windows key make a command; "any" rows work
// with every modifier and also in a text box.
const KeyCase TableA[] = {
    {Qt::Key_0, Ctrl, false, "ActualSize"},
    {Qt::Key_0, Alt, false, "ActualSize"},
    {Qt::Key_0, Meta, false, "ActualSize"},
    {Qt::Key_0, Ctrl | Qt::KeypadModifier, false, "ActualSize"},
    {Qt::Key_B, Ctrl, false, "OpenBatchPanel"},
    {Qt::Key_C, Ctrl, false, "CopyImage"},
    {Qt::Key_E, Ctrl, false, "OpenScriptWindow"},
    {Qt::Key_F, Ctrl, false, "Fit"},
    {Qt::Key_G, Ctrl, false, "ShowEffectGallery"},
    {Qt::Key_L, Ctrl, false, "ToggleLanguagePopup"},
    {Qt::Key_N, Ctrl | Shift, false, "AskFullReset"},
    {Qt::Key_N, Ctrl, false, "AskCanvasColour"},
    {Qt::Key_O, Ctrl, false, "OpenImage"},
    {Qt::Key_O, Alt, false, "OpenImage"},
    {Qt::Key_P, Ctrl, false, "OpenPrintWindow"},
    {Qt::Key_Q, Ctrl, false, "Close"},
    {Qt::Key_R, Ctrl, false, "OpenResize"},
    {Qt::Key_S, Ctrl | Shift, false, "OpenScriptWindow"},
    {Qt::Key_S, Ctrl, false, "SaveImage"},
    {Qt::Key_V, Ctrl, false, "PasteImage"},
    {Qt::Key_Z, Ctrl | Shift, false, "Redo"},
    {Qt::Key_Z, Ctrl, false, "Undo"},
    {Qt::Key_Plus, Ctrl, false, "ZoomIn"},
    {Qt::Key_Equal, Ctrl, false, "ZoomIn"},
    {Qt::Key_Plus, Ctrl | Qt::KeypadModifier, false, "ZoomIn"},
    {Qt::Key_Minus, Ctrl, false, "ZoomOut"},
    {Qt::Key_F1, None, false, "ShowHelp"},
    {Qt::Key_F2, Shift, false, "OpenAboutPage"},
    {Qt::Key_F10, Ctrl, false, "ToggleMenu"},
    {Qt::Key_F11, None, false, "OpenCombine"},
    {Qt::Key_F12, None, false, "SwapSourceResult"},
    // With a text box focused: the command rows and the function keys still
    // work, AltGr (Ctrl+Alt) types, plain letters stay in the box.
    {Qt::Key_O, Ctrl, true, "OpenImage"},
    {Qt::Key_O, Ctrl | Alt, true, ""},
    {Qt::Key_F1, None, true, "ShowHelp"},
    {Qt::Key_F12, None, true, "SwapSourceResult"},
    {Qt::Key_M, None, true, ""},
    {Qt::Key_Z, None, true, ""},
    // Enter and Escape with nothing open to take them.
    {Qt::Key_Return, None, false, ""},
    {Qt::Key_Escape, None, false, ""},
    // Keys no table knows.
    {Qt::Key_X, Ctrl, false, ""},
    {Qt::Key_K, None, false, ""},
};

// Table B: plain keys (Shift allowed), without a command modifier and
// outside text boxes.
const KeyCase TableB[] = {
    {Qt::Key_Home, None, false, "Centre"},
    {Qt::Key_6, None, false, "ZoomOut"},
    {Qt::Key_Minus, None, false, "ZoomOut"},
    {Qt::Key_Minus, Qt::KeypadModifier, false, "ZoomOut"},
    {Qt::Key_Plus, Shift, false, "ZoomIn"},
    {Qt::Key_Equal, None, false, "ZoomIn"},
    {Qt::Key_A, None, false, "ShowAdvanced"},
    {Qt::Key_C, None, false, "ShowCoffee"},
    {Qt::Key_E, None, false, "Enhance"},
    {Qt::Key_F, None, false, "OpenRotation"},
    {Qt::Key_G, None, false, "ShowEffectGallery"},
    {Qt::Key_L, None, false, "TurnLeft"},
    {Qt::Key_M, None, false, "ToggleTheme"},
    {Qt::Key_M, Shift, false, "ToggleTheme"},
    {Qt::Key_Q, None, false, "StartTour"},
    {Qt::Key_R, None, false, "TurnRight"},
    {Qt::Key_S, None, false, "ToggleSplitView"},
    {Qt::Key_U, None, false, "CheckForUpdate"},
    {Qt::Key_Z, None, false, "OpenZoomWindow"},
    {Qt::Key_Backspace, None, false, ""},
    {Qt::Key_Delete, None, false, ""},
    // A command modifier takes a key out of table B.
    {Qt::Key_M, Alt, false, ""},
    {Qt::Key_A, Ctrl, false, ""},
};

TEST_F(MainWindowKeysTest, EveryRowOfBothTablesRunsItsAction) {
  for (const auto& table : {std::vector<KeyCase>(std::begin(TableA), std::end(TableA)),
                            std::vector<KeyCase>(std::begin(TableB), std::end(TableB))}) {
    for (const KeyCase& row : table) {
      Settle();
      if (row.TextBox) {
        AddTextBox()->forceActiveFocus();
        ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->activeFocusItem() != nullptr; }));
      } else {
        textBox_.reset();
        window_->Window()->contentItem()->forceActiveFocus();
      }
      const QString text = row.Modifiers == None && row.Key >= Qt::Key_A && row.Key <= Qt::Key_Z
                               ? QString(QChar(row.Key)).toLower()
                               : QString();
      Press(row.Key, row.Modifiers, text);
      const std::vector<std::string> expected =
          *row.Action ? std::vector<std::string>{row.Action} : std::vector<std::string>{};
      EXPECT_EQ(ran_, expected) << "key " << QKeySequence(row.Key).toString().toStdString() << " modifiers "
                                << row.Modifiers.toInt() << (row.TextBox ? " in a text box" : "");
    }
  }
}

TEST_F(MainWindowKeysTest, ShortcutsReachTheirTargets) {
  // M switches the theme and back; Z opens the zoom window and Escape closes it.
  Press(Qt::Key_M, None, "m");
  EXPECT_TRUE(Palette::Light);
  EXPECT_EQ(Settings::Get("theme", ""), "light");
  Press(Qt::Key_M, None, "m");
  EXPECT_FALSE(Palette::Light);
  EXPECT_EQ(Settings::Get("theme", ""), "dark");
  Press(Qt::Key_Z, None, "z");
  EXPECT_TRUE(Ui().ZoomWindow->isVisible());
  Press(Qt::Key_Escape);
  EXPECT_FALSE(Ui().ZoomWindow->isVisible());
  // F10 opens and closes the menu.
  Press(Qt::Key_F10);
  EXPECT_TRUE(Ui().MenuContainer->isVisible());
  Press(Qt::Key_F10);
  EXPECT_FALSE(Ui().MenuContainer->isVisible());
  // Ctrl+Z and Ctrl+Shift+Z walk the history.
  auto picture = std::make_shared<PixelBuffer>(8, 6);
  testing::OpenAsStep(*window_, picture);
  auto second = std::make_shared<PixelBuffer>(8, 6);
  window_->PushStep(second, HistoryStep::ToImage(*second), picture, HistoryStep::ToImage(*picture), nullptr);
  Press(Qt::Key_Z, Ctrl);
  EXPECT_EQ(window_->StepIndex, 0);
  Press(Qt::Key_Z, Ctrl | Shift);
  EXPECT_EQ(window_->StepIndex, 1);
  // A shown message keeps every shortcut from the window.
  window_->Alert("Something");
  ran_.clear();
  Press(Qt::Key_Z, Ctrl);
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(window_->StepIndex, 1);
}

TEST_F(MainWindowKeysTest, HiddenEffectKeysNeedExactlyCtrlAltShift) {
  Press(Qt::Key_W, Ctrl | Alt | Shift);
  EXPECT_EQ(window_->EffectId, 612);
  Press(Qt::Key_I, Ctrl | Alt | Shift);
  EXPECT_EQ(window_->EffectId, 613);
  window_->SelectEffect(300);
  Press(Qt::Key_W, Ctrl | Alt);
  EXPECT_EQ(window_->EffectId, 300);
  AddTextBox()->forceActiveFocus();
  Press(Qt::Key_W, Ctrl | Alt | Shift);
  EXPECT_EQ(window_->EffectId, 300);
}

TEST_F(MainWindowKeysTest, MenuKeysWrapAndTheLanguageListOpensBesideIt) {
  window_->ToggleMenu();
  ASSERT_EQ(window_->MenuRowList.size(), 24u);
  Press(Qt::Key_Down);
  EXPECT_EQ(window_->MenuIndex, 0);  // "Open"
  Press(Qt::Key_Up);
  EXPECT_EQ(window_->MenuIndex, 23);  // "Quick start"
  Press(Qt::Key_Down);
  EXPECT_EQ(window_->MenuIndex, 0);
  EXPECT_TRUE(window_->MenuRowList[0].first->property("selected").toBool());
  EXPECT_FALSE(window_->MenuRowList[23].first->property("selected").toBool());
  // Closing remembers the row; opening again restores it.
  Press(Qt::Key_Escape);
  EXPECT_FALSE(Ui().MenuContainer->isVisible());
  window_->ToggleMenu();
  EXPECT_EQ(window_->MenuIndex, 0);
  window_->CloseMenu();

  // A fresh menu: Up highlights the last row; Enter without a row goes on to
  // the window's keys.
  window_->LastMenuIndex = -1;
  window_->ToggleMenu();
  Press(Qt::Key_Up);
  EXPECT_EQ(window_->MenuIndex, 23);
  window_->HighlightMenuRow(-1);
  Press(Qt::Key_Return);
  EXPECT_TRUE(Ui().MenuContainer->isVisible());

  // Right on "Language" opens the list and keeps the menu; Down walks it;
  // Left closes only the list.
  window_->HighlightMenuRow(17);
  Press(Qt::Key_Right);
  EXPECT_TRUE(Ui().LanguagePopup->isVisible());
  EXPECT_TRUE(Ui().MenuContainer->isVisible());
  EXPECT_EQ(window_->LanguageIndex, 0);
  Press(Qt::Key_Up);
  EXPECT_EQ(window_->LanguageIndex, 13);
  Press(Qt::Key_Down);
  EXPECT_EQ(window_->LanguageIndex, 0);
  // With no language highlighted Up takes the last and Down the first.
  window_->HighlightLanguageRow(-1);
  Press(Qt::Key_Up);
  EXPECT_EQ(window_->LanguageIndex, 13);
  window_->HighlightLanguageRow(-1);
  Press(Qt::Key_Down);
  EXPECT_EQ(window_->LanguageIndex, 0);
  Press(Qt::Key_Left);
  EXPECT_FALSE(Ui().LanguagePopup->isVisible());
  EXPECT_TRUE(Ui().MenuContainer->isVisible());
  // Right elsewhere is taken and does nothing.
  window_->HighlightMenuRow(3);
  ran_.clear();
  Press(Qt::Key_Right);
  EXPECT_FALSE(Ui().LanguagePopup->isVisible());
  EXPECT_TRUE(ran_.empty());
  // Window shortcuts still work while the menu is open.
  Press(Qt::Key_M, None, "m");
  EXPECT_EQ(ran_, std::vector<std::string>{"ToggleTheme"});
  // Enter on a row closes the menu and runs the row (Undo here: nothing to undo).
  window_->HighlightMenuRow(4);
  Press(Qt::Key_Return);
  EXPECT_FALSE(Ui().MenuContainer->isVisible());
}

TEST_F(MainWindowKeysTest, TabWalksTheRingAndTheFirstTabLandsOnTheMenuButton) {
  QQuickWindow& quick = *window_->Window();
  quick.contentItem()->forceActiveFocus();
  Press(Qt::Key_Tab);
  EXPECT_EQ(quick.activeFocusItem(), Ui().bnMainMenu);
  EXPECT_EQ(window_->FocusTarget, Ui().bnMainMenu);
  QQuickItem& ring = *Ui().FocusRing;
  EXPECT_TRUE(ring.isVisible());
  const QPointF at = Ui().Root->mapFromItem(Ui().bnMainMenu, QPointF(0, 0));
  EXPECT_DOUBLE_EQ(ring.x(), at.x() - 2);
  EXPECT_DOUBLE_EQ(ring.y(), at.y() - 2);
  EXPECT_DOUBLE_EQ(ring.width(), Ui().bnMainMenu->width() + 4);

  // The ring in reading order: the menu button is not the first control
  // (the title bar lies above it), so Shift+Tab from it goes back, Tab forward.
  std::vector<QQuickItem*> order;
  window_->CollectRing(Ui().Root, order);
  ASSERT_GT(order.size(), 10u);
  const auto menu = std::find(order.begin(), order.end(), Ui().bnMainMenu);
  ASSERT_NE(menu, order.end());
  Press(Qt::Key_Tab);
  EXPECT_EQ(window_->FocusTarget, *(menu + 1));
  Press(Qt::Key_Backtab, Shift);
  EXPECT_EQ(window_->FocusTarget, Ui().bnMainMenu);
  // Wrapping at both ends.
  window_->FocusRingElement(order.back());
  Press(Qt::Key_Tab);
  EXPECT_EQ(window_->FocusTarget, order.front());
  Press(Qt::Key_Backtab, Shift);
  EXPECT_EQ(window_->FocusTarget, order.back());
  // Controls whose tops lie within 14 units are one row, left to right:
  // the window buttons of the title bar come in that order.
  const auto minimise = std::find(order.begin(), order.end(), Ui().MinSpeedButton);
  const auto close = std::find(order.begin(), order.end(), Ui().CloseSpeedButton);
  ASSERT_NE(minimise, order.end());
  ASSERT_NE(close, order.end());
  EXPECT_LT(minimise, close);
  // Excluded panels never take part.
  for (QQuickItem* control : order) {
    EXPECT_FALSE(Ui().HistoryRect->isAncestorOf(control));
    EXPECT_FALSE(Ui().PreviewZoomRect->isAncestorOf(control));
  }
  // Escape hides the ring and goes on; a press hides it too.
  Press(Qt::Key_Escape);
  EXPECT_FALSE(ring.isVisible());
  EXPECT_EQ(window_->FocusTarget, nullptr);
}

TEST_F(MainWindowKeysTest, ShiftTabWithNothingFocusedGoesToTheLastControl) {
  window_->Window()->contentItem()->forceActiveFocus();
  std::vector<QQuickItem*> order;
  window_->CollectRing(Ui().Root, order);
  ASSERT_FALSE(order.empty());
  Press(Qt::Key_Backtab, Shift);
  EXPECT_EQ(window_->FocusTarget, order.back());
}

TEST_F(MainWindowKeysTest, EnterOnARingButtonClicksIt) {
  window_->Window()->contentItem()->forceActiveFocus();
  Press(Qt::Key_Tab);
  ASSERT_EQ(window_->FocusTarget, Ui().bnMainMenu);
  Press(Qt::Key_Return);
  EXPECT_TRUE(Ui().MenuContainer->isVisible());
  EXPECT_FALSE(Ui().FocusRing->isVisible());
  EXPECT_EQ(window_->FocusTarget, nullptr);
}

TEST_F(MainWindowKeysTest, EnterOnASectionHeaderOpensItAndTabGoesOnFromTheHeader) {
  // The Sketch & Drawing section, closed at start.
  QQuickItem* expander = std::get<0>(window_->CategoryLists[1]);
  ASSERT_FALSE(expander->property("expanded").toBool());
  std::vector<QQuickItem*> order;
  window_->CollectRing(Ui().Root, order);
  const auto header = std::find_if(order.begin(), order.end(), [&](QQuickItem* c) { return expander->isAncestorOf(c); });
  ASSERT_NE(header, order.end());
  window_->FocusRingElement(*header);
  Press(Qt::Key_Return);
  EXPECT_TRUE(expander->property("expanded").toBool());
  QQuickItem* list = std::get<1>(window_->CategoryLists[1]);
  ASSERT_TRUE(testing::WaitFor([&] { return list->hasActiveFocus(); }));
  // The ring stays on the header's section while its list has the focus.
  Press(Qt::Key_Tab);
  std::vector<QQuickItem*> now;
  window_->CollectRing(Ui().Root, now);
  const auto from = std::find(now.begin(), now.end(), *header);
  ASSERT_NE(from, now.end());
  EXPECT_EQ(window_->FocusTarget, *(from + 1));
}

}  // namespace
}  // namespace gr
