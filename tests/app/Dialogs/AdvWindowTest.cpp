// The dialog base: the stack and its top, the keys, the close cross, and
// dragging the frame within the host.
#include <gtest/gtest.h>

#include "Dialogs/DialogsTestSupport.h"
#include "app/Controls/FmxText.h"

namespace gr {
namespace {

using testing::DialogHost;
using testing::Settle;

// A dialog with a text, a text box and two buttons; "Two" is the default
// button unless told otherwise and closes the dialog with true.
class TestDialog : public AdvWindow {
 public:
  // The width of 300 and the default height of 200 enter the limits that the drag tests work out,
  // so changing them changes those sums.
  explicit TestDialog(bool withDefault = true, double height = 200) : AdvWindow(QStringLiteral("Test"), 300) {
    Text = AddText(QStringLiteral("Some words to drag by"), 24, 60, 250);
    // Made without a parent; the next line puts it into the dialog.
    Box = MakeItem("TextField { width: 120; height: 28 }", nullptr);
    Place(Box, 24, 90);
    First = AddButton(QStringLiteral("One"), 24, 130, 100, false, [this] { ++firstClicks; });
    // The click is counted before Close, so the handler touches no member once the dialog has been
    // closed.
    Second = AddButton(QStringLiteral("Two"), 150, 130, 100, true, [this] {
      ++secondClicks;
      Close(true);
    });
    // Without this, Enter outside a focused button has nothing to click, which KeysStayInTheDialog
    // relies on.
    if (withDefault) DefaultButton = Second;
    SetHeight(height);
  }

  // Counts drags that really began, so a press that must not drag can be checked even after its
  // release.
  void OnDragStart() override { ++dragStarts; }

  FmxText* Text;
  QQuickItem* Box;
  QQuickItem* First;
  QQuickItem* Second;
  int firstClicks = 0, secondClicks = 0, dragStarts = 0;
};

TEST(AdvWindow, EnterEscapeAndTabOnAStackOfTwoDialogs) {
  DialogHost host;
  auto* below = host.Show(new TestDialog());
  // Taken while the dialog is open; the shared result is what the test reads once the dialog has
  // closed.
  auto belowResult = below->Result();
  EXPECT_EQ(AdvWindow::Top(), below);
  auto* above = host.Show(new TestDialog());
  auto aboveResult = above->Result();
  EXPECT_EQ(AdvWindow::Top(), above);
  // Showing a dialog puts the focus on its default button. That is why the first Tab below wraps
  // round to the text box.
  EXPECT_TRUE(above->Second->hasActiveFocus());

  // Tab visits the top dialog's text box and buttons and wraps around,
  // never reaching the dialog below.
  std::vector<QQuickItem*> visited;
  // Four steps for three stops: box, One, Two, and the box again.
  for (int i = 0; i < 4; ++i) {
    host.Key(Qt::Key_Tab);
    visited.push_back(host.Window()->activeFocusItem());
  }
  ASSERT_EQ(visited.size(), 4u);
  // The focus may land on an item inside the text box, so a descendant counts as the box too.
  EXPECT_TRUE(visited[0] == above->Box || above->Box->isAncestorOf(visited[0]));
  EXPECT_EQ(visited[1], above->First);
  EXPECT_EQ(visited[2], above->Second);
  EXPECT_TRUE(visited[3] == above->Box || above->Box->isAncestorOf(visited[3]));
  // From the box, the first stop, going backwards wraps round to the last one.
  host.Key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(host.Window()->activeFocusItem(), above->Second);

  // Enter on a focused button is that button's alone.
  above->First->forceActiveFocus();
  host.Key(Qt::Key_Return);
  EXPECT_EQ(above->firstClicks, 1);
  EXPECT_EQ(above->secondClicks, 0);
  EXPECT_FALSE(aboveResult->IsSet());

  // Enter in the text box clicks the default button, which closes the top.
  above->Box->forceActiveFocus();
  host.Key(Qt::Key_Return);
  ASSERT_TRUE(aboveResult->IsSet());
  EXPECT_TRUE(aboveResult->Value());
  EXPECT_EQ(AdvWindow::Top(), below);
  // The key that closed the upper dialog must not also act on the one that becomes the top.
  EXPECT_EQ(below->firstClicks + below->secondClicks, 0);
  EXPECT_FALSE(belowResult->IsSet());

  // Escape in the text box of the remaining dialog closes it with false.
  below->Box->forceActiveFocus();
  host.Key(Qt::Key_Escape);
  ASSERT_TRUE(belowResult->IsSet());
  EXPECT_FALSE(belowResult->Value());
  EXPECT_EQ(AdvWindow::Top(), nullptr);
}

TEST(AdvWindow, KeysStayInTheDialog) {
  DialogHost host;
  // Lies under the dialog, fills the host and asks for the focus, so a key or press that leaked
  // through would raise one of its counts.
  QQuickItem* counter = AdvWindow::MakeItem(
      "Item { property int keys: 0; property int presses: 0; anchors.fill: parent; focus: true\n"
      "  Keys.onPressed: keys++\n"
      "  MouseArea { anchors.fill: parent; onPressed: parent.presses++ } }",
      host.Root());
  auto* dialog = host.Show(new TestDialog(false));
  auto result = dialog->Result();
  host.Key(Qt::Key_A);
  host.Key(Qt::Key_Return);  // no default button: nothing, and consumed
  host.Click(QPoint(5, 5));  // outside the frame: swallowed
  EXPECT_EQ(counter->property("keys").toInt(), 0);
  EXPECT_EQ(counter->property("presses").toInt(), 0);
  EXPECT_FALSE(result->IsSet());
  dialog->Close(false);
}

TEST(AdvWindow, ClosingTwiceOrNeverShownSetsTheResultOnce) {
  auto* never = new TestDialog();
  // Closing a dialog that was never shown leaves its result unset and does not free it, so the
  // test deletes it itself.
  never->Close(true);
  EXPECT_FALSE(never->Result()->IsSet());
  delete never;

  DialogHost host;
  auto* dialog = host.Show(new TestDialog());
  auto result = dialog->Result();
  int completions = 0;
  // Counts completions, since the value alone would not reveal a second one with the same answer.
  result->Then([&completions](bool) { ++completions; });
  dialog->Close(true);
  // The second call has to be ignored: it must neither run the continuation again nor turn the
  // answer from true to false.
  dialog->Close(false);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(result->Value());
  EXPECT_EQ(AdvWindow::Top(), nullptr);
  // Close takes the dialog out of its parent. The pointer is still read here, so the object has to
  // outlive the call.
  EXPECT_EQ(dialog->parentItem(), nullptr);
}

TEST(AdvWindow, TheCloseCrossClosesOnAReleaseOverIt) {
  DialogHost host;
  auto* dialog = host.Show(new TestDialog());
  auto result = dialog->Result();
  const QPoint cross = host.Centre(dialog->CloseCross());
  host.Press(cross);
  // The release is 60 below the cross. That gives up the click, and the press on the cross must
  // not have begun a drag either.
  host.Release(cross + QPoint(0, 60));
  EXPECT_FALSE(result->IsSet());
  EXPECT_FALSE(dialog->IsDragging());
  host.Click(cross);
  ASSERT_TRUE(result->IsSet());
  EXPECT_FALSE(result->Value());
}

TEST(AdvWindow, DraggingKeepsTheFrameInsideTheHost) {
  DialogHost host(QSize(640, 520));
  auto* dialog = host.Show(new TestDialog());
  const QPoint start = host.Centre(dialog->Text);
  host.Press(start);
  // The press alone starts the drag, with no distance to move first.
  EXPECT_TRUE(dialog->IsDragging());
  EXPECT_EQ(dialog->dragStarts, 1);
  EXPECT_DOUBLE_EQ(dialog->Frame()->opacity(), 0.75);
  for (int x = start.x(); x < 3000; x += 200) host.Move(QPoint(x, start.y()));
  // The shift counts from the centred place, where the left edge is at (640 - 300) / 2 = 170. The
  // limit is 470 - 60 = 410, which puts that edge at 580 and leaves 60 of the frame in view.
  EXPECT_DOUBLE_EQ(dialog->Shift().x(), (640 + 300) / 2.0 - 60);
  for (int y = start.y(); y > -2000; y -= 200) host.Move(QPoint(start.x(), y));
  // -160 brings the top edge, centred at 160, exactly to 0, so the frame cannot leave through the
  // top.
  EXPECT_DOUBLE_EQ(dialog->Shift().y(), -(520 - 200) / 2.0);
  host.Move(QPoint(start.x(), 5000));
  // 360 - 44 = 316 puts the top edge at 476, so a strip of 44 stays in view above the bottom of
  // the host.
  EXPECT_DOUBLE_EQ(dialog->Shift().y(), (520 + 200) / 2.0 - 44);
  host.Release(QPoint(start.x(), 5000));
  EXPECT_DOUBLE_EQ(dialog->Frame()->opacity(), 1.0);
  EXPECT_FALSE(dialog->IsDragging());
  dialog->Close(false);
}

TEST(AdvWindow, OnlyALeftPressOnTheFrameItselfStartsADrag) {
  DialogHost host;
  auto* dialog = host.Show(new TestDialog());
  struct Case {
    const char* what;
    QQuickItem* on;
    Qt::MouseButton button;
  };
  // The button is One and not Two, because a click on Two would close the dialog in the middle of
  // the loop.
  for (const Case& c : {Case{"a button", dialog->First, Qt::LeftButton}, Case{"a text box", dialog->Box, Qt::LeftButton},
                        Case{"the right button on the text", dialog->Text, Qt::RightButton}}) {
    host.Press(host.Centre(c.on), c.button);
    EXPECT_FALSE(dialog->IsDragging()) << c.what;
    EXPECT_DOUBLE_EQ(dialog->Frame()->opacity(), 1.0) << c.what;
    host.Release(host.Centre(c.on), c.button);
  }
  EXPECT_EQ(dialog->dragStarts, 0);
  // An empty part of the frame does.
  host.Press(host.At(dialog->Frame(), QPointF(280, 190)));
  // The point is right of the buttons, which end at x = 250, and still inside the 300 x 200 frame.
  EXPECT_TRUE(dialog->IsDragging());
  host.Release(host.At(dialog->Frame(), QPointF(280, 190)));

  dialog->Draggable = false;
  host.Press(host.Centre(dialog->Text));
  EXPECT_FALSE(dialog->IsDragging());
  EXPECT_DOUBLE_EQ(dialog->Frame()->opacity(), 1.0);
  host.Move(host.Centre(dialog->Text) + QPoint(50, 50));
  // Still zero after the earlier drag too, since that one was released where it was pressed.
  EXPECT_EQ(dialog->Shift(), QPointF(0, 0));
  host.Release(host.Centre(dialog->Text) + QPoint(50, 50));
  dialog->Close(false);
}

TEST(AdvWindow, DragClampsOnATinyHost) {
  // Host 200 x 10, frame 300 x 60: the vertical bounds cross (lower 0,
  // upper 35 - 44 = -9); the lower one wins.
  DialogHost host(QSize(200, 10));
  auto* dialog = host.Show(new TestDialog(true, 60));
  // The middle of the host, which the centred frame covers although it is larger than the host.
  const QPoint start(100, 5);
  host.Press(start);
  ASSERT_TRUE(dialog->IsDragging());
  for (QPoint to : {QPoint(100, 300), QPoint(100, -300), QPoint(900, 5), QPoint(-900, 5)}) {
    host.Move(to);
    EXPECT_EQ(dialog->Shift().y(), 0.0) << to.x() << "," << to.y();
    // The horizontal limit is 250 - 60 = 190 to either side, so sideways dragging still works
    // here.
    EXPECT_LE(std::abs(dialog->Shift().x()), (200 + 300) / 2.0 - 60);
  }
  host.Release(QPoint(-900, 5));
  dialog->Close(false);
}

TEST(AdvWindow, TextHeightOfAnEmptyTextIsOneLine) {
  // Never shown: a text can be measured without a host.
  TestDialog dialog;
  FmxText* empty = dialog.AddText(QString(), 24, 200, 250);
  FmxText* one = dialog.AddText(QStringLiteral("x"), 24, 200, 250);
  const double h = AdvWindow::TextHeight(empty);
  EXPECT_GT(h, 0);
  // Heights come as whole numbers, which keeps the positions worked out from them whole as well.
  EXPECT_EQ(h, std::ceil(h));
  EXPECT_EQ(h, AdvWindow::TextHeight(one));
}

TEST(AdvWindow, MoveToShiftsTheFrame) {
  DialogHost host;
  auto* dialog = host.Show(new TestDialog());
  const QPointF before = dialog->Frame()->mapToScene(QPointF(0, 0));
  dialog->MoveTo(QPointF(-40, 25));
  Settle(10);
  // Comparing two scene positions leaves out where the host centred the frame, so just the shift
  // remains.
  EXPECT_EQ(dialog->Frame()->mapToScene(QPointF(0, 0)) - before, QPointF(-40, 25));
  dialog->Close(false);
}

}  // namespace
}  // namespace gr
