// The tool windows of the main window as laid out before their tools: their
// order and first states, the batch list and the write test of its folders,
// the brush panel kept inside the window, the font list, the resize boxes'
// filter and clamp, the tile rows and tile files, and the optimizer's share.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>

#include <fstream>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/mainwindow/MainWindow.h"
#include "core/effects/stylize/TileSet.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// Gives each test its own window, shown and exposed, with its controls reached by name through
// Ui(). Tests replace the window's hooks (PickFolder, FolderWritable, InstalledFonts) where the
// answer must not depend on the machine.
class MainWindowToolWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    // Choosing "Save in this folder:" with an empty field asks for a folder:
    // the question stays open, with no dialog on the screen.
    window_->PickFolder = [this](const std::string&, const std::optional<std::string>&) {
      // The promise is started but never finished, so the window's future stays pending. It has to
      // be stored, because destroying an unfinished QPromise cancels its future and would end the
      // question.
      auto question = std::make_shared<QPromise<std::optional<std::string>>>();
      question->start();
      openQuestions_.push_back(question);
      return question->future();
    };
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  // The picture is 8 wide and 6 high; the resize test expects that 8 in its width box.
  void LoadPicture() {
    auto picture = std::make_shared<PixelBuffer>(8, 6);
    testing::OpenAsStep(W(), picture);
  }
  // The shade decides whether there is a message at all: text still held by a closed message
  // counts as none, so a test can compare with "" to check that nothing was reported.
  std::string Message() const {
    return Ui().MessageShade->isVisible() ? Ui().MessageText->Text().toStdString() : std::string();
  }
  // The direct child of Root that holds the element.
  QQuickItem* TopOf(QQuickItem* item) const {
    while (item->parentItem() != Ui().Root) item = item->parentItem();
    // The item must lie below Root, since the climb has no other place to stop. An item placed
    // directly in Root is returned itself.
    return item;
  }
  // The items the list's view shows with that name, in list order.
  static std::vector<QQuickItem*> Entries(QQuickItem* listBox, const char* name) {
    auto* view = listBox->property("list").value<QQuickItem*>();
    std::vector<QQuickItem*> found;
    // A std::function, since the lambda has to call itself for the children. The search also goes
    // on below a match.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (item->objectName() == QLatin1String(name)) found.push_back(item);
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(view);
    // The order of child items need not be the order of the rows, so the entries are sorted by
    // their height on the screen, measured in the view's coordinates because they may have
    // different parents.
    std::sort(found.begin(), found.end(), [view](QQuickItem* a, QQuickItem* b) {
      return a->mapToItem(view, QPointF()).y() < b->mapToItem(view, QPointF()).y();
    });
    return found;
  }
  // Sends the key press to the window, which hands it to the item with the active focus, so a test
  // must give a box the focus first. The key code is 0: only the text says what was typed.
  void Type(const QString& text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QGuiApplication::sendEvent(W().Window(), &press);
  }

  // Members are destroyed in reverse order, so this must stay declared above window_. The other
  // way round, the promises would cancel their futures while the window still exists to react to
  // it.
  std::vector<std::shared_ptr<QPromise<std::optional<std::string>>>> openQuestions_;  // outlive the window
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowToolWindowsTest, WindowsStandInTheirOrderHiddenWithTheirFirstStates) {
  // Listed from back to front: siblings of equal z are painted in child order, so a later window
  // covers an earlier one.
  const std::vector<QQuickItem*> order{
      Ui().PrintWindow,  Ui().BatchPanel,   Ui().BatchShade,     Ui().RotationWindow, Ui().BrushPanel,
      Ui().TextWindow,   Ui().ResizeShade,  Ui().TextureShade,   Ui().FrameShade,     Ui().CombineShade,
      Ui().LutShade,     Ui().TileShade,    Ui().PickerShade};
  const QList<QQuickItem*> children = Ui().Root->childItems();
  // The comparison uses the direct children of Root, because a floating window sits inside a host.
  // Being strict, it also fails if two windows share one host or if one is out of place.
  for (size_t i = 0; i + 1 < order.size(); ++i)
    EXPECT_LT(children.indexOf(TopOf(order[i])), children.indexOf(TopOf(order[i + 1]))) << i;
  for (QQuickItem* window : order) EXPECT_FALSE(window->isVisible());
  // Hosts of the floating windows take no pointer input outside them.
  for (QQuickItem* floating : {Ui().RotationWindow, Ui().BrushPanel, Ui().TextWindow}) {
    // The host is as large as Root, so if it accepted buttons it would block everything beneath
    // it, not just the part under its floating window.
    EXPECT_EQ(TopOf(floating)->acceptedMouseButtons(), Qt::NoButton);
    EXPECT_EQ(TopOf(floating)->size(), Ui().Root->size());
  }
  EXPECT_EQ(Ui().RotationWindow->position(), QPointF(300, 150));
  EXPECT_EQ(Ui().TextWindow->position(), QPointF(270, 120));
  EXPECT_EQ(Ui().BrushPanel->position(), QPointF(0, 0));

  EXPECT_FALSE(Ui().BatchBeside->property("checked").toBool());
  EXPECT_FALSE(Ui().BatchToFolder->property("checked").toBool());
  Ui().BatchBeside->setProperty("checked", true);
  Ui().BatchToFolder->setProperty("checked", true);
  EXPECT_FALSE(Ui().BatchBeside->property("checked").toBool());  // one group

  EXPECT_EQ(Ui().RotationTrack->property("from").toDouble(), -1800);
  EXPECT_EQ(Ui().RotationTrack->property("to").toDouble(), 1800);
  EXPECT_FALSE(Ui().RotationTrack->isEnabled());  // the area below takes the pointer
  EXPECT_EQ(Ui().BrushSize->property("to").toDouble(), 500);
  EXPECT_EQ(Ui().BrushSize->property("value").toDouble(), 100);
  EXPECT_EQ(Ui().BrushSoftness->property("value").toDouble(), 50);
  EXPECT_EQ(Ui().BrushOpacity->property("value").toDouble(), 100);
  EXPECT_EQ(Ui().WandTolerance->property("value").toDouble(), 15);
  EXPECT_FALSE(Ui().WandRows->isVisible());
  EXPECT_FALSE(Ui().WandSwitch->property("on").toBool());
  EXPECT_TRUE(Ui().TextShadow->property("on").toBool());
  // The knob is checked apart from the property: a switch that starts on must also be drawn on,
  // with its knob at 21.
  EXPECT_EQ(Ui().TextShadow->property("knob").value<QQuickItem*>()->x(), 21);
  EXPECT_FALSE(Ui().TextColourRect->isVisible());
  EXPECT_TRUE(Ui().ResizeLock->property("checked").toBool());
  EXPECT_FALSE(Ui().ResizeProgress->isVisible());
  EXPECT_FALSE(Ui().ResizeTrack->isVisible());
  EXPECT_FALSE(Ui().FrameColourRect->isVisible());
  EXPECT_EQ(Ui().CombineMode_->property("count").toInt(), 4);
  // An index of -1 means that none of the four entries is chosen yet.
  EXPECT_EQ(Ui().CombineMode_->property("currentIndex").toInt(), -1);
  EXPECT_EQ(Ui().CombineAmount->property("value").toDouble(), 0);
  // Each slider is paired with its upper end. The loop also checks that each starts at its lower
  // end, so the bands, which run from 1 to 8, start at 1.
  const std::pair<QQuickItem*, double> tileRanges[] = {
      {Ui().TileBands, 8}, {Ui().TileWeight, 40}, {Ui().TileCurve, 100}, {Ui().TileFill, 100}, {Ui().TileJitter, 100}};
  for (auto [slider, to] : tileRanges) {
    EXPECT_EQ(slider->property("to").toDouble(), to);
    EXPECT_EQ(slider->property("value").toDouble(), slider->property("from").toDouble());
  }
  EXPECT_EQ(Ui().TileBands->property("from").toDouble(), 1);
}

TEST_F(MainWindowToolWindowsTest, BatchEntriesShowNamesWithTheirPathsAsTooltips) {
  // Both kinds of slash separate folders, whatever the platform, and the last one of either kind
  // counts. A path that ends in a separator has an empty name.
  const std::pair<const char*, const char*> names[] = {
      {"/home/a/deep/folder/photo.JPG", "photo.JPG"}, {"C:\\pics\\cat.png", "cat.png"},
      {"plain.webp", "plain.webp"}, {"/mixed\\sep/x.tif", "x.tif"}, {"folder/", ""}};
  for (auto [path, name] : names) EXPECT_EQ(MainWindow::BatchEntryName(path), name) << path;

  W().OpenBatchPanel();
  EXPECT_TRUE(Ui().BatchPanel->isVisible());
  EXPECT_FALSE(Ui().BatchShade->isVisible());
  EXPECT_EQ(Ui().BatchCount->Text().toStdString(), "No images selected yet");
  W().BatchFiles = {"/home/a/deep/folder/photo.JPG"};
  // The test writes the list directly, so ShowBatchFiles has to follow each change to bring the
  // count and the entries in line with it.
  W().ShowBatchFiles();
  EXPECT_EQ(Ui().BatchCount->Text().toStdString(), "1 image selected");
  W().BatchFiles = {"/home/a/deep/folder/photo.JPG", "/srv/b/cat.png", "/srv/b/dog.webp"};
  W().ShowBatchFiles();
  EXPECT_EQ(Ui().BatchCount->Text().toStdString(), "3 images selected");
  // The view makes its entries some time after the model changes, so the test waits for all three
  // before it keeps pointers to them.
  ASSERT_TRUE(testing::WaitFor([&] { return Entries(Ui().BatchList, "BatchEntryName").size() == 3; }));
  const std::vector<QQuickItem*> entries = Entries(Ui().BatchList, "BatchEntryName");
  const char* shown[] = {"photo.JPG", "cat.png", "dog.webp"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i]->property("text").toString().toStdString(), shown[i]);
    // The named item is only the label. Its parent is the row, which carries the tooltip and the
    // selected state; the full path there tells apart files of the same name.
    EXPECT_EQ(entries[i]->parentItem()->property("toolTip").toString().toStdString(), W().BatchFiles[i]);
  }
  // Several entries can be selected at once.
  auto select = [&](size_t i) {
    // property() returns a copy of the rows, so the longer list has to be written back before the
    // entries can show it.
    QVariantList rows = Ui().BatchList->property("selectedRows").toList();
    rows.append(static_cast<int>(i));
    Ui().BatchList->setProperty("selectedRows", rows);
  };
  select(0);
  select(2);
  EXPECT_TRUE(entries[0]->parentItem()->property("selected").toBool());
  EXPECT_FALSE(entries[1]->parentItem()->property("selected").toBool());
  EXPECT_TRUE(entries[2]->parentItem()->property("selected").toBool());
  // Closing the card empties the list.
  QMetaObject::invokeMethod(Ui().BatchClose, "clicked");
  EXPECT_FALSE(Ui().BatchPanel->isVisible());
  EXPECT_TRUE(W().BatchFiles.empty());
}

TEST_F(MainWindowToolWindowsTest, AFolderThatMayNotBeWrittenStopsTheBatchWithItsName) {
  std::vector<std::string> tested;
  // Answers in place of the disk and records each question, so the test can check which folders
  // were asked about and in what order.
  W().FolderWritable = [&](const std::string& folder) {
    tested.push_back(folder);
    return folder != "/srv/two";
  };
  W().BatchFiles = {"/srv/one/a.jpg", "/srv/two/b.jpg", "/srv/one/c.png"};
  EXPECT_FALSE(W().CheckBatchFolders());
  // Three files lead to two tests: /srv/one is asked about once although a.jpg and c.png both lie
  // in it, and the folders keep the order of their first file.
  EXPECT_EQ(tested, (std::vector<std::string>{"/srv/one", "/srv/two"}));
  EXPECT_EQ(Message(), "Grisaillerie may not write in this folder:\n/srv/two\n\nChoose the folder for the results.");
  W().EndMessage(true);

  // With a destination folder only that one is tested.
  tested.clear();
  // The destination is still empty here, so checking the button opens the folder question that the
  // fixture leaves pending. The test then fills in the field itself.
  Ui().BatchToFolder->setProperty("checked", true);
  Ui().BatchDest->setProperty("text", QStringLiteral("/srv/out"));
  EXPECT_TRUE(W().CheckBatchFolders());
  EXPECT_EQ(tested, std::vector<std::string>{"/srv/out"});
  EXPECT_EQ(Message(), "");

  // Without a destination the results go beside the sources. A bare name such as x.jpg has no
  // folder and yields ".", the current one, while y.jpg and z.jpg share a single "/a".
  EXPECT_EQ(MainWindow::BatchOutputFolders({"x.jpg", "/a/y.jpg", "/a/z.jpg"}, std::nullopt),
            (std::vector<std::string>{".", "/a"}));
}

// FolderWritable is left as the window has it, so this test reaches the real disk.
TEST_F(MainWindowToolWindowsTest, TheWriteTestMakesAFileInTheFolder) {
  testing::TempFolder folder;
  // The picture itself does not exist: only its folder matters to the check.
  W().BatchFiles = {(folder / "a.jpg").string()};
  EXPECT_TRUE(W().CheckBatchFolders());
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));  // the probe is gone again
  // A "folder" that is a plain file (the machine may run as root, whom
  // permissions do not stop).
  std::ofstream(folder / "plain") << "x";
  // No file can be created below a plain file, whoever the user is, so the check has to fail here
  // for root as well.
  W().BatchFiles = {(folder / "plain" / "b.jpg").string()};
  EXPECT_FALSE(W().CheckBatchFolders());
  EXPECT_NE(Message().find((folder / "plain").string()), std::string::npos) << Message();
  W().EndMessage(true);
  if (::geteuid() != 0) {
    // Mode 0555 lets the folder be listed and entered but takes no new files, which is what the
    // probe runs into.
    std::filesystem::create_directory(folder / "locked");
    ::chmod((folder / "locked").c_str(), 0555);
    W().BatchFiles = {(folder / "locked" / "c.jpg").string()};
    EXPECT_FALSE(W().CheckBatchFolders());
    ::chmod((folder / "locked").c_str(), 0755);
  }
}

TEST_F(MainWindowToolWindowsTest, BrushPanelStaysInsideTheWindowAt222And354) {
  // A panel must end at least 4 above the bottom of the root. With 900 and 222 the end would be
  // 1122, past 1029, so the top becomes 1029 - 222 = 807; with 354 it becomes 675. In a root of
  // 300 the result would be -58 and is raised to 0. A top of -20 whose end fits is left alone, as
  // the floor of 0 applies only to a panel that is moved.
  const double tops[][4] = {
      // top, height, root height, kept top
      {100, 222, 1033, 100}, {900, 222, 1033, 807}, {900, 354, 1033, 675}, {807, 354, 1033, 675},
      {500, 354, 300, 0},    {-20, 222, 1033, -20}};
  for (const auto& t : tops) EXPECT_EQ(MainWindow::BrushPanelTop(t[0], t[1], t[2]), t[3]) << t[0] << " " << t[1];

  W().OpenBrushPanel();
  EXPECT_FALSE(Ui().BrushPanel->isVisible());  // no picture yet
  LoadPicture();
  W().OpenBrushPanel();
  QQuickItem* panel = Ui().BrushPanel;
  ASSERT_TRUE(panel->isVisible());
  // The panel's host covers Root, so the workspace corner is mapped to Root's coordinates before
  // the two are compared.
  const QPointF workspace = Ui().Layout2->mapToItem(Ui().Root, QPointF());
  EXPECT_EQ(panel->x(), workspace.x() + 20);
  EXPECT_EQ(panel->height(), 222);
  EXPECT_LE(panel->y() + 222, Ui().Root->height() - 4);
  EXPECT_DOUBLE_EQ(panel->opacity(), 0.8);
  // The wand rows make it 354 high and it moves up to stay inside.
  panel->setY(Ui().Root->height() - 230);
  QMetaObject::invokeMethod(Ui().WandSwitch, "pressed");
  EXPECT_TRUE(Ui().WandRows->isVisible());
  EXPECT_TRUE(Ui().WandSwitch->property("on").toBool());
  EXPECT_EQ(panel->height(), 354);
  // The top was at height - 230, so with 354 the panel would end 124 below the root. The limit of
  // height - 4 puts the top at height - 358.
  EXPECT_EQ(panel->y(), Ui().Root->height() - 358);
  // The rows' own offset plus the lower edge of their contents must fit, or the last wand row
  // would be cut off by the panel.
  EXPECT_LE(Ui().WandRows->y() + Ui().WandRows->childrenRect().bottom(), 354);
  QMetaObject::invokeMethod(Ui().WandSwitch, "pressed");
  EXPECT_FALSE(Ui().WandRows->isVisible());
  // The smaller panel ends at height - 136, well within the limit, so nothing moves it back to
  // where it was before.
  EXPECT_EQ(panel->height(), 222);
  EXPECT_EQ(panel->y(), Ui().Root->height() - 358);  // only ever moved up
}

TEST_F(MainWindowToolWindowsTest, FontFamiliesAreListedOnceEachByTheirBaseNames) {
  // Style words are cut from the end in any case of letters, and blanks around the name are
  // dropped. "Light" is kept as part of the family, and "Bold" alone stays, since cutting it would
  // leave no name. The Segoe variable fonts come out under one fixed spelling.
  const std::pair<const char*, const char*> bases[] = {
      {"Arial Bold Italic", "Arial"}, {"  Inter  ", "Inter"}, {"DejaVu Sans Condensed", "DejaVu Sans"},
      {"Roboto Light", "Roboto Light"}, {"Noto Sans SemiBold", "Noto Sans"},
      {"segoe ui variable small", "Segoe UI Variable"}, {"Bold", "Bold"}, {"Foo REGULAR", "Foo"}};
  for (auto [name, base] : bases) EXPECT_EQ(MainWindow::BaseFontFamily(name), base) << name;

  // Names are reduced to their base first and then merged without regard to case, keeping the
  // first spelling met: "zed" comes before "Zed Regular" and so wins. "DejaVu Sans" is listed
  // although the full name given was "DejaVu Sans Bold Oblique".
  EXPECT_EQ(MainWindow::FontList({"zed", "Arial", "arial", "Arial Bold", "DejaVu Sans Bold Oblique", "Zed Regular",
                                  "dejavu sans", "Inter"}),
            (std::vector<std::string>{"Arial", "DejaVu Sans", "Inter", "zed"}));

  std::vector<std::string> installed{"B Font", "a font", "A Font Bold"};
  // The lambda refers to the vector itself, so a font added to it later would be seen if the
  // window asked again.
  W().InstalledFonts = [&] { return installed; };
  W().OpenTextWindow();
  EXPECT_FALSE(Ui().TextWindow->isVisible());  // no picture yet
  LoadPicture();
  W().OpenTextWindow();
  ASSERT_TRUE(Ui().TextWindow->isVisible());
  // "A Font Bold" is reduced to "A Font" and merges into "a font". The order ignores case as well:
  // by character codes "B Font" would come first.
  EXPECT_EQ(Ui().TextFonts->property("model").toStringList(), (QStringList{"a font", "B Font"}));
  ASSERT_TRUE(testing::WaitFor([&] { return Entries(Ui().TextFonts, "TextFontName").size() == 2; }));
  for (QQuickItem* entry : Entries(Ui().TextFonts, "TextFontName")) {
    EXPECT_EQ(entry->parentItem()->height(), 26);
    // Each name is drawn in its own family, so the entry's font must follow its text.
    EXPECT_EQ(entry->property("font").value<QFont>().family(), entry->property("text").toString());
  }
  // Filled once: a font installed later shows only after a new start.
  installed.push_back("C Font");
  // Hiding the window and opening it again runs the opening a second time. The count staying at 2
  // shows that the list was not read anew.
  Ui().TextWindow->setVisible(false);
  W().OpenTextWindow();
  EXPECT_EQ(Ui().TextFonts->property("model").toStringList().size(), 2);
}

TEST_F(MainWindowToolWindowsTest, ResizeBoxesTakeSignsAndDigitsAndAreClampedWhenLeft) {
  // This filter judges text while it is being typed, so unfinished states such as an empty box or
  // a lone sign must pass. The range is not its concern: ten digits pass as well.
  for (const char* typed : {"", "+", "-", "0", "1234567890", "-12"})
    EXPECT_TRUE(MainWindow::ResizeTextAllowed(typed)) << typed;
  for (const char* typed : {"a", " ", ".", ",", "1.5", "1e3", "%"})
    EXPECT_FALSE(MainWindow::ResizeTextAllowed(typed)) << typed;
  // The result is the corrected text, or nullopt if the box may keep what it has, so "+7" and " 42
  // " are not rewritten. Negative numbers and text that is not a whole number become "0", and
  // larger numbers become the limit. A number too long for any integer type still counts as too
  // large, not as unreadable.
  const std::tuple<const char*, int, std::optional<std::string>> clamps[] = {
      {"-5", 1000, "0"},      {"25000", 20000, "20000"}, {"", 1000, "0"},   {"  ", 1000, "0"},
      {"12a", 1000, "0"},     {"1.5", 1000, "0"},        {"+", 1000, "0"},  {" 42 ", 1000, std::nullopt},
      {"+7", 1000, std::nullopt}, {"-0", 1000, std::nullopt}, {"1000", 1000, std::nullopt},
      {"1001", 1000, "1000"}, {"99999999999999999999999", 20000, "20000"}};
  for (const auto& [text, limit, expected] : clamps)
    EXPECT_EQ(MainWindow::ClampedResizeText(text, limit), expected) << text;

  LoadPicture();
  W().OpenResize();
  ASSERT_TRUE(Ui().ResizeShade->isVisible());
  EXPECT_EQ(Ui().ResizeW->property("text").toString(), "8");
  EXPECT_EQ(Ui().ResizePH->property("text").toString(), "100");
  // Typed text: letters, blanks and separators never reach the box.
  Ui().ResizePW->forceActiveFocus();
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().ResizePW->hasActiveFocus(); }));
  // Emptied first, so that the text checked below consists of typed characters alone.
  Ui().ResizePW->setProperty("text", QString());
  for (const char* key : {"-", "a", " ", ".", ",", "5"}) Type(QString::fromLatin1(key));
  EXPECT_EQ(Ui().ResizePW->property("text").toString(), "-5");
  // Leaving the box corrects it.
  Ui().ResizeW->forceActiveFocus();
  // The correction runs when a box loses the focus, so the test waits until the next box has it
  // before reading the old one.
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().ResizeW->hasActiveFocus(); }));
  EXPECT_EQ(Ui().ResizePW->property("text").toString(), "0");
  // Setting the property goes past the key filter, and the value stands until the box is left;
  // then 25000 is cut to 20000.
  Ui().ResizeW->setProperty("text", QStringLiteral("25000"));
  Ui().ResizeH->forceActiveFocus();
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().ResizeH->hasActiveFocus(); }));
  EXPECT_EQ(Ui().ResizeW->property("text").toString(), "20000");
  // An empty box is allowed during typing but not afterwards: leaving it puts in "0".
  Ui().ResizeH->setProperty("text", QString());
  Ui().ResizePH->forceActiveFocus();
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().ResizePH->hasActiveFocus(); }));
  EXPECT_EQ(Ui().ResizeH->property("text").toString(), "0");
  QMetaObject::invokeMethod(Ui().ResizeCancel, "clicked");
  EXPECT_FALSE(Ui().ResizeShade->isVisible());
}

// The use of the rows is checked twice: as a plain table for the seventeen kinds, then through
// ShowTileRows for what the user sees. Bands are unused by Triangle alone, while weight and jitter
// are used by every kind.
TEST_F(MainWindowToolWindowsTest, TileRowsAreDimmedByTheKindsThatDoNotUseThem) {
  using enum TileKind;
  // bands, weight, curve, fill, jitter
  const std::pair<TileKind, std::array<bool, 5>> table[] = {
      {Triangle, {false, true, true, true, true}},  {Diagonal, {true, true, false, false, true}},
      {Arc, {true, true, true, true, true}},        {MultiArc, {true, true, true, true, true}},
      {Wave, {true, true, true, true, true}},       {Petal, {true, true, true, true, true}},
      {Step, {true, true, false, false, true}},     {Saw, {true, true, true, false, true}},
      {Chevron, {true, true, true, true, true}},    {Hatch, {true, true, false, false, true}},
      {Weave, {true, true, false, false, true}},    {Beads, {true, true, false, true, true}},
      {Spiral, {true, true, true, false, true}},    {Diamond, {true, true, true, true, true}},
      {Pinwheel, {true, true, true, false, true}},  {Scale, {true, true, true, true, true}},
      {Fan, {true, true, true, false, true}}};
  for (const auto& [kind, used] : table)
    EXPECT_EQ(MainWindow::TileRowsUsed(static_cast<int>(kind)), used) << TileKindName(kind);

  W().ShowTileRows(static_cast<int>(Weave));
  // The rows stand in the order of the flags, so index i means the same row in both. Each holds
  // label, slider and value, with the slider at index 1.
  const std::array<std::array<QQuickItem*, 3>, 5> rows{{
      {Ui().TileBandsLabel, Ui().TileBands, Ui().TileBandsValue},
      {Ui().TileWeightLabel, Ui().TileWeight, Ui().TileWeightValue},
      {Ui().TileCurveLabel, Ui().TileCurve, Ui().TileCurveValue},
      {Ui().TileFillLabel, Ui().TileFill, Ui().TileFillValue},
      {Ui().TileJitterLabel, Ui().TileJitter, Ui().TileJitterValue},
  }};
  const bool weaveUses[] = {true, true, false, false, true};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rows[i][1]->isEnabled(), weaveUses[i]) << i;
    // The three parts of an unused row fade together to 0.6, so the label and the value do not
    // look active beside a disabled slider.
    for (QQuickItem* part : rows[i]) EXPECT_DOUBLE_EQ(part->opacity(), weaveUses[i] ? 1.0 : 0.6) << i;
  }
  // Going from Weave to Triangle tests both directions: the bands were in use and are now dimmed,
  // while the curve was dimmed and has to come back.
  W().ShowTileRows(static_cast<int>(Triangle));
  EXPECT_FALSE(Ui().TileBands->isEnabled());
  EXPECT_DOUBLE_EQ(Ui().TileBandsLabel->opacity(), 0.6);
  EXPECT_TRUE(Ui().TileCurve->isEnabled());
  EXPECT_DOUBLE_EQ(Ui().TileCurveValue->opacity(), 1.0);
}

TEST_F(MainWindowToolWindowsTest, LoadedTilesFollowTheFifteenBuiltInTiles) {
  const auto& presets = TileSet::Presets();
  // A file of built-in tiles only leaves the built-ins and chooses the first.
  std::vector<TileSet> copies(presets.begin(), presets.end());
  auto merged = MainWindow::MergeTileFile(copies);
  ASSERT_TRUE(merged);
  // The copies equal the built-in tiles, so an equal result means that none of them was added a
  // second time.
  EXPECT_EQ(merged->first, copies);
  EXPECT_EQ(merged->second, 0);

  // A tile is recognised by its kind and name together, so changing either one makes it a new
  // tile. This one differs in name, the next in kind.
  TileSet renamed = presets[3];
  renamed.Name += " 2";
  TileSet otherKind = presets[0];
  // Picks Arc if the tile is already a Fan, so the kind differs whatever the first built-in tile
  // is.
  otherKind.Kind = otherKind.Kind == TileKind::Fan ? TileKind::Arc : TileKind::Fan;
  TileSet changed = presets[1];  // same kind and name: still the built-in one
  changed.Jitter = 0.9f;
  // The changed tile counts as built in and is dropped along with its jitter; the other two are
  // added in file order, which makes 15 + 2 = 17.
  merged = MainWindow::MergeTileFile({changed, renamed, otherKind});
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->first.size(), 17u);
  EXPECT_TRUE(std::equal(presets.begin(), presets.end(), merged->first.begin()));
  EXPECT_EQ(merged->first[15], renamed);
  EXPECT_EQ(merged->first[16], otherKind);
  // The second value is the index to choose: the first tile that was added. The built-in tiles
  // take 0 to 14, so it is 15.
  EXPECT_EQ(merged->second, 15);

  // An empty file gives no result at all, unlike a file of built-in tiles, which gives a list and
  // a choice.
  EXPECT_FALSE(MainWindow::MergeTileFile({}));  // no tiles: nothing changes
}

TEST_F(MainWindowToolWindowsTest, OptimizerFillIsTheMasksShareRoundedHalfToEven) {
  // Builds a mask from runs of a count and a value, so {{32, 255}, {32, 0}} is 64 values, half of
  // them full.
  auto mask = [](std::initializer_list<std::pair<int, uint8_t>> runs) {
    std::vector<uint8_t> values;
    for (auto [count, value] : runs) values.insert(values.end(), count, value);
    return values;
  };
  EXPECT_EQ(MainWindow::FilledPercent(mask({{64, 255}})), 100);
  EXPECT_EQ(MainWindow::FilledPercent(mask({{32, 255}, {32, 0}})), 50);
  EXPECT_EQ(MainWindow::FilledPercent(mask({{64, 128}})), 50);  // 50.2
  EXPECT_EQ(MainWindow::FilledPercent(mask({{64, 0}})), 0);
  // An empty mask has no full sum to divide by, so it has to give 0 by rule.
  EXPECT_EQ(MainWindow::FilledPercent({}), 0);
  // 40 values summing to 51 are exactly 0.5 %, 153 exactly 1.5 %.
  EXPECT_EQ(MainWindow::FilledPercent(mask({{1, 51}, {39, 0}})), 0);
  // Forty full values sum to 10200. A sum of 51 is 0.5 % and goes to the even 0, where rounding
  // halves up would give 1; 153 is 1.5 % and goes to 2. A sum of 52 is just over the half and
  // gives 1, so only exact halves are treated this way.
  EXPECT_EQ(MainWindow::FilledPercent(mask({{1, 153}, {39, 0}})), 2);
  EXPECT_EQ(MainWindow::FilledPercent(mask({{1, 52}, {39, 0}})), 1);
}

}  // namespace
}  // namespace gr
