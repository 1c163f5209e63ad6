// Batch processing on the real window: pictures collected from files and
// folders, the output names and formats, the destination and write checks,
// scripts, cancelling between pictures, failed pictures, and the progress
// shade over the window. A fake effect stands in for Black & White; the
// pictures are made in temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QKeyEvent>
#include <QQuickWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/Advanced.h"
#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/files/PictureFile.h"
#include "core/vector/VectorPicture.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets the red channel; with Hold it waits at its checkpoints (in call
// HoldCall only, when that is set), with Fail it throws, with Shapes it
// leaves a vector form.
struct FakeEffect {
  // Atomic because the window runs the effect away from the test's thread, while the test sets
  // these flags and reads the count.
  std::atomic<bool> Hold{false};
  // Calls are numbered from 1; 0 applies Hold to every call.
  std::atomic<int> HoldCall{0};
  std::atomic<bool> Fail{false};
  std::atomic<bool> Shapes{false};
  // Raised on entry, before any waiting, so a count of 3 means the third picture has begun, not
  // that it is finished.
  std::atomic<int> Calls{0};

  EffectEntry Entry() {
    // The function keeps a pointer to this object, so the fake must outlive every registration and
    // run that uses it.
    EffectFunc run = [this](const PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t,
                            EffectContext& context) {
      const int call = ++Calls;
      // Hold is read afresh on each turn, so clearing it releases the effect after about a
      // millisecond. The checkpoint in the loop keeps a waiting effect within reach of the
      // context.
      while (Hold && (HoldCall == 0 || call == HoldCall)) {
        context.Checkpoint();
        std::this_thread::sleep_for(1ms);
      }
      // Placed after the wait, so a held call can still be made to fail.
      if (Fail) throw DataError("the fake effect failed");
      PixelBuffer result = source.Clone();
      // Red becomes 255 and the other channels stay: 0xFF204060 turns into 0xFFFF4060. That tells
      // a processed picture from its source.
      for (uint32_t& p : result.Pixels) p |= 0x00FF0000u;
      if (Shapes) {
        // The form holds a size but no shapes. Its presence is enough to make the batch write an
        // SVG file.
        context.Vector = std::make_shared<VectorPicture>();
        context.Vector->Width = source.Width;
        context.Vector->Height = source.Height;
      }
      return result;
    };
    return {run, run};
  }
};

// The default colour has a red value of 0x20, so the fake effect's 0xFF stands out. Missing parent
// folders are made here, so tests can name nested paths freely.
void WritePng(const fs::path& path, uint32_t colour = 0xFF204060u) {
  fs::create_directories(path.parent_path());
  PixelBuffer picture(12, 8);
  std::fill(picture.Pixels.begin(), picture.Pixels.end(), colour);
  PictureFile::Save(picture, path, 90, 300);
}

// The file names in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
  // A folder is listed in no fixed order, hence the sort. It goes by character code, capitals
  // first: "PHOTO", "Photo", "photo". A missing folder makes the iterator throw, so tests that
  // allow for one check its existence first.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a window whose effect 200 is the fake one and whose folder dialog answers from
// folderAnswer_. Tests call Prepare and then Run; those that must look in during a run start
// RunBatch themselves and hold the effect.
class MainWindowBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Advanced::ClearOverrides();
    Settings::Set("batchformat", "");
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    // Registered before effect 200 is selected, so the real one is not used. The entry lasts as
    // long as this object.
    replacement_ = std::make_unique<EffectRegistry::ScopedReplacement>(200, effect_.Entry());
    W().SelectEffect(200);
    // The fake effect counts its calls: the preview the selection schedules
    // would be one more on a machine slow enough to reach it.
    W().PreviewTimer.stop();
    // The tests read the effect's own pixels back from the written files.
    W().AddTextureOn = false;
    W().PickFolder = [this](const std::string& title, const std::optional<std::string>& start) {
      // Titles are collected so that tests can see whether, and how often, a folder was asked for.
      // The answer is ready at once; an empty optional stands for a cancelled dialog.
      asked_.push_back(title);
      return MainWindow::Ready(folderAnswer_);
    };
  }
  void TearDown() override {
    // The order matters when a test failed midway. A held effect would never finish, so it is
    // released first; then the batch is told to stop, and only when nothing runs any more is the
    // window destroyed.
    effect_.Hold = false;
    W().BatchCancelled = true;
    // A RunningId of -1 means that no effect is running.
    testing::WaitFor([&] { return !W().BatchRunning && W().RunningId == -1 && !W().Busy; });
    window_.reset();
    Settings::Set("batchformat", "");
    Advanced::ClearOverrides();
  }
  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  std::string Message() const {
    // Empty while the message is hidden, so comparing with a text also proves that it is on
    // screen.
    return Ui().MessageShade->isVisible() ? Ui().MessageText->Text().toStdString() : std::string();
  }
  void Add(const std::vector<std::string>& paths) {
    bool added = false;
    // Files are added asynchronously. The callback sets a local flag, which the wait below watches
    // while it turns the event loop.
    W().AddBatchFiles(paths).then([&] { added = true; });
    ASSERT_TRUE(testing::WaitFor([&] { return added; }));
  }
  void Add(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const fs::path& path : paths) texts.push_back(path.string());
    Add(texts);
  }
  // Opens the card, lists the files and sets the destination ("" beside
  // the sources).
  void Prepare(const std::vector<fs::path>& files, const std::string& destination) {
    // Opening the card empties its list, so this comes before the files are added.
    W().OpenBatchPanel();
    Add(files);
    // Dismisses a message still standing, so that the one read after the run is the run's own.
    W().EndMessage(true);
    if (destination.empty()) {
      Ui().BatchBeside->setProperty("checked", true);
    } else {
      // The text goes in before the choice: choosing "to folder" with an empty field would open
      // the folder dialog.
      Ui().BatchDest->setProperty("text", QString::fromStdString(destination));
      Ui().BatchToFolder->setProperty("checked", true);
    }
  }
  // Runs the batch to its end; the completion message.
  std::string Run() {
    bool ended = false;
    W().RunBatch().then([&] { ended = true; });
    // EXPECT instead of ASSERT, because ASSERT returns without a value and this function gives
    // back a string.
    EXPECT_TRUE(testing::WaitFor([&] { return ended; }, 30000));
    EXPECT_FALSE(W().BatchRunning);
    EXPECT_FALSE(Ui().BatchShade->isVisible());
    return Message();
  }

  // Members are destroyed in reverse order, so the fake effect, declared first, goes last, after
  // the registry entry that points to it and the window that may call it.
  FakeEffect effect_;
  std::unique_ptr<EffectRegistry::ScopedReplacement> replacement_;
  std::unique_ptr<MainWindow> window_;
  std::optional<std::string> folderAnswer_;
  std::vector<std::string> asked_;
  testing::TempFolder folder_;
};

TEST_F(MainWindowBatchTest, SameNamedSourcesIntoOneFolderTakeNumberedNamesWhateverTheirCase) {
  const fs::path out = folder_ / "out";
  const std::vector<fs::path> sources{folder_ / "a" / "photo.png", folder_ / "b" / "Photo.png",
                                      folder_ / "c" / "PHOTO.PNG"};
  for (const fs::path& source : sources) WritePng(source);
  Prepare(sources, out.string());
  EXPECT_EQ(Run(), "Batch complete: 3 of 3 images processed.");
  // Names are compared without regard to case, yet each keeps its source's spelling: "Photo" meets
  // "photo_GR.png" and takes (2), "PHOTO" takes (3). The extension is written in small letters.
  EXPECT_EQ(NamesIn(out), (std::vector<std::string>{"PHOTO_GR (3).png", "Photo_GR (2).png", "photo_GR.png"}));
  EXPECT_EQ(effect_.Calls, 3);
  // Each written file is the effect's result.
  const auto written = PictureFile::Open((out / "Photo_GR (2).png").string(), 0);
  ASSERT_TRUE(written && written->Buffer);
  // The source's red is 0x20, so a full red channel can only come from the effect.
  EXPECT_EQ(written->Buffer->Pixels[0] & 0x00FF0000u, 0x00FF0000u);
  // A finished run empties the list, and only then are the destination and the choice expected in
  // the settings.
  EXPECT_TRUE(W().BatchFiles.empty());
  EXPECT_EQ(Settings::Get("batchfolder", ""), out.string());
  EXPECT_EQ(Settings::Get("batchtofolder", ""), "1");
}

TEST_F(MainWindowBatchTest, OutputNamesFollowTheSourceTheBatchFormatAndTheVectorForm) {
  struct Case {
    const char* source;
    const char* format;
    bool vector;
    const char* name;
  };
  // What the rows establish: a vector result is always ".svg", ahead of any batch format.
  // Otherwise a known batch format wins. Without one, JPEG, WebP and PNG sources keep their
  // extension in small letters, and the rest become PNG.
  const Case cases[] = {
      {"/p/a.bmp", "", false, "/p/a_GR.png"},      {"/p/a.tiff", "", false, "/p/a_GR.png"},
      {"/p/a.TIF", "", false, "/p/a_GR.png"},      {"/p/a.heic", "", false, "/p/a_GR.png"},
      {"/p/a.svg", "", false, "/p/a_GR.png"},      {"/p/a.avif", "", false, "/p/a_GR.png"},
      {"/p/a.JPEG", "", false, "/p/a_GR.jpeg"},    {"/p/a.jpg", "", false, "/p/a_GR.jpg"},
      {"/p/a.webp", "", false, "/p/a_GR.webp"},    {"/p/a.png", ".webp", false, "/p/a_GR.webp"},
      {"/p/a.bmp", ".jpg", false, "/p/a_GR.jpg"},  {"/p/a.jpg", ".png", false, "/p/a_GR.png"},
      {"/p/a.jpg", ".webp", true, "/p/a_GR.svg"},  {"/p/a.png", "", true, "/p/a_GR.svg"},
      {"/p/a.png", ".gif", false, "/p/a_GR.png"},  // an unknown format is the source's
  };
  for (const Case& c : cases) {
    Settings::Set("batchformat", c.format);
    // A new set of taken names for each row; a shared one would number the repeated "/p/a_GR.png".
    MainWindow::BatchNames names;
    EXPECT_EQ(W().BatchOutputName(c.source, "", c.vector, names), c.name) << c.source << " " << c.format;
  }
  // Into a destination; a name taken (in any case) gets the next number.
  Settings::Set("batchformat", "");
  MainWindow::BatchNames names;
  names.Add("/out/X_GR.png");
  // "x_GR.png" differs from the taken "X_GR.png" only in case, so it becomes number 2. The call
  // also records the name it returns, which is why the next one gets 3 without another Add.
  EXPECT_EQ(W().BatchOutputName("/p/x.png", "/out", false, names), "/out/x_GR (2).png");
  EXPECT_EQ(W().BatchOutputName("/q/x.png", "/out", false, names), "/out/x_GR (3).png");
  // The whole name counts, extension included, so the JPEG needs no number.
  EXPECT_EQ(W().BatchOutputName("/q/x.jpg", "/out", false, names), "/out/x_GR.jpg");
}

TEST_F(MainWindowBatchTest, BmpTiffAndSvgSourcesBecomePngFilesAndAVectorResultAnSvgFile) {
  const fs::path bmp = folder_ / "in" / "one.bmp", tiff = folder_ / "in" / "two.tiff", svg = folder_ / "in" / "three.svg";
  fs::create_directories(bmp.parent_path());
  QImage picture(10, 6, QImage::Format_RGB32);
  picture.fill(qRgb(10, 20, 30));
  ASSERT_TRUE(picture.save(QString::fromStdString(bmp.string()), "BMP"));
  testing::WriteBytes(tiff, "not read: the window's reader stands in for TIFF");
  testing::WriteBytes(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"12\">"
                           "<rect width=\"16\" height=\"12\" fill=\"#336699\"/></svg>");
  // The original reader is copied out first. The replacement hands every other path on to it,
  // where a call through OpenPicture would only reach itself again.
  auto real = W().OpenPicture;
  W().OpenPicture = [real](const std::string& path, int side) -> std::optional<PictureFile::Opened> {
    if (!path.ends_with(".tiff")) return real(path, side);
    PictureFile::Opened opened;
    // A plain picture of 9 by 7 pixels stands in for the decoded TIFF, so the test does not depend
    // on a TIFF decoder.
    opened.Buffer = testing::Solid(9, 7, 0xFF405060u);
    return opened;
  };
  const fs::path out = folder_ / "out";
  Prepare({bmp, tiff, svg}, out.string());
  EXPECT_EQ(Run(), "Batch complete: 3 of 3 images processed.");
  EXPECT_EQ(NamesIn(out), (std::vector<std::string>{"one_GR.png", "three_GR.png", "two_GR.png"}));
  for (const auto& name : NamesIn(out)) {
    // Opening each result shows that it holds a picture and does not merely bear the right name.
    const auto opened = PictureFile::Open((out / name).string(), 0);
    ASSERT_TRUE(opened && opened->Buffer) << name;
  }

  // The batch format, and a result with shapes.
  Settings::Set("batchformat", ".webp");
  const fs::path webp = folder_ / "webp";
  Prepare({bmp}, webp.string());
  EXPECT_EQ(Run(), "Batch complete: 1 of 1 images processed.");
  EXPECT_EQ(NamesIn(webp), std::vector<std::string>{"one_GR.webp"});
  // The ".webp" setting is still in force, so the SVG name below shows that a vector result
  // overrides it.
  effect_.Shapes = true;
  const fs::path shapes = folder_ / "shapes";
  Prepare({bmp}, shapes.string());
  EXPECT_EQ(Run(), "Batch complete: 1 of 1 images processed.");
  ASSERT_EQ(NamesIn(shapes), std::vector<std::string>{"one_GR.svg"});
  // The content is checked too, since pixels saved under an ".svg" name would pass the check
  // above.
  EXPECT_NE(testing::ReadBytes(shapes / "one_GR.svg").find("<svg"), std::string::npos);
}

TEST_F(MainWindowBatchTest, FoldersSkipEarlierOutputsListEachFileOnceAndFollowNoFolderLinks) {
  const fs::path in = folder_ / "in";
  // One file for each rule: an ordinary picture, an earlier output, two names differing only in
  // case, one in a subfolder and a hidden one.
  for (const char* name : {"x.png", "x_GR.png", "dup.png", "DUP.png", "sub/y.jpg", ".hidden.webp"}) WritePng(in / name);
  testing::WriteBytes(in / "notes.txt", "no picture");
  fs::create_directory_symlink(in, in / "sub" / "loop");  // back up: never entered
  W().OpenBatchPanel();
  Add(std::vector<fs::path>{in});
  std::vector<std::string> listed = W().BatchFiles;
  std::sort(listed.begin(), listed.end());
  // "dup.png" and "DUP.png" count as one; the output of an earlier run is
  // left out, and so are the subfolder and what is no picture.
  ASSERT_EQ(listed.size(), 3u);
  // A dot sorts before letters, so the hidden file comes first. The middle entry is not checked,
  // because either spelling of "dup" may be the one found first.
  EXPECT_EQ(fs::path(listed[0]).filename(), ".hidden.webp");
  EXPECT_EQ(fs::path(listed[2]).filename(), "x.png");
  EXPECT_EQ(Ui().BatchCount->Text().toStdString(), "3 images selected");
  EXPECT_TRUE(Ui().BatchStart->isEnabled());
  // The list was empty: its first picture is open in the window.
  ASSERT_TRUE(W().SourcePath.has_value());
  EXPECT_EQ(*W().SourcePath, W().BatchFiles.front());
  const std::string opened = *W().SourcePath;

  // A picked output is queued; files already listed are not listed again.
  Add(std::vector<std::string>{(in / "x_GR.png").string(), (in / "x.png").string(), (in / "." / "x.png").string()});
  EXPECT_EQ(W().BatchFiles.size(), 4u);
  EXPECT_EQ(W().BatchFiles.back(), (in / "x_GR.png").string());
  EXPECT_EQ(*W().SourcePath, opened);  // not opened again: the list was not empty

  // With subfolders: the subfolder's picture, once, and nothing through the link.
  Ui().BatchSubfolders->setProperty("checked", true);
  Add(std::vector<fs::path>{in});
  // The folder's own pictures are already listed, so only sub/y.jpg is added: 4 becomes 5.
  // Following the link back up would find the same files again under paths containing "loop".
  EXPECT_EQ(W().BatchFiles.size(), 5u);
  EXPECT_EQ(W().BatchFiles.back(), (in / "sub" / "y.jpg").string());
  for (const std::string& file : W().BatchFiles) EXPECT_EQ(file.find("loop"), std::string::npos) << file;
}

TEST_F(MainWindowBatchTest, CancellingDuringPictureThreeOfTenSavesThreeAndSaysSo) {
  std::vector<fs::path> sources;
  for (int i = 0; i < 10; ++i) sources.push_back(folder_ / "in" / ("p" + std::to_string(i) + ".png"));
  for (const fs::path& source : sources) WritePng(source);
  const fs::path out = folder_ / "out";
  Prepare(sources, out.string());
  // Set before Hold, so that pictures one and two pass and only the third waits.
  effect_.HoldCall = 3;
  effect_.Hold = true;
  bool ended = false;
  W().RunBatch().then([&] { ended = true; });
  // The count alone could be reached just before the window reports the effect as running, so both
  // are awaited.
  ASSERT_TRUE(testing::WaitFor([&] { return effect_.Calls == 3 && W().RunningId == 200; }, 20000));
  EXPECT_TRUE(W().BatchRunning);
  EXPECT_TRUE(Ui().BatchShade->isVisible());
  EXPECT_FALSE(Ui().BatchPanel->isVisible());
  EXPECT_EQ(Ui().BatchLabel->Text().toStdString(), "Processing image 3 of 10...");
  // The click comes while picture three is held. Cancelling does not break off the effect at work:
  // once released, it finishes, is saved and counted, and the batch stops before the fourth. That
  // gives 3 of 10.
  QMetaObject::invokeMethod(Ui().BatchCancel, "clicked");
  effect_.Hold = false;
  ASSERT_TRUE(testing::WaitFor([&] { return ended; }, 30000));
  EXPECT_EQ(Message(), "Batch complete: 3 of 10 images processed.");
  EXPECT_EQ(NamesIn(out), (std::vector<std::string>{"p0_GR.png", "p1_GR.png", "p2_GR.png"}));
  // Still 3, so no further picture was begun and then thrown away.
  EXPECT_EQ(effect_.Calls, 3);
}

TEST_F(MainWindowBatchTest, TheProgressShadeDimsTheWindowAndShowsItsCard) {
  W().Window()->show();
  // Pictures of the window can be compared only once it is really on screen.
  ASSERT_TRUE(testing::WaitFor([&] { return W().Window()->isExposed(); }));
  const fs::path source = folder_ / "in" / "p.png";
  WritePng(source);
  Prepare({source}, (folder_ / "out").string());
  const QImage before = W().Window()->grabWindow().convertToFormat(QImage::Format_ARGB32);
  // HoldCall stays 0, so the single picture waits and the shade remains up while it is
  // photographed.
  effect_.Hold = true;
  bool ended = false;
  W().RunBatch().then([&] { ended = true; });
  ASSERT_TRUE(testing::WaitFor([&] { return W().RunningId == 200; }));
  const QImage during = W().Window()->grabWindow().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(during.size(), before.size());
  // Item positions are in logical units and the grabbed image is in device pixels. At a ratio of
  // 2, the point 5 units from the left is pixel 10.
  const double r = during.devicePixelRatio();
  const QSizeF size = W().Root()->size();
  // The left edge is darker by about half; the card in the middle is opaque and
  // carries the progress text and the cancel button.
  const QPoint corner(static_cast<int>(5 * r), static_cast<int>(size.height() / 2 * r));
  const QColor dark = during.pixelColor(corner), light = before.pixelColor(corner);
  // Half the brightness, give or take 3 for rounding in the blending.
  EXPECT_NEAR(dark.red(), light.red() / 2, 3);
  EXPECT_NEAR(dark.green(), light.green() / 2, 3);
  const QPointF centre(size.width() / 2, size.height() / 2);
  EXPECT_EQ(qAlpha(during.pixel(static_cast<int>(centre.x() * r), static_cast<int>((centre.y() - 55) * r))), 255);
  // The label's own place in the scene, cut to a strip 20 units high, gives the area searched for
  // text below.
  const QRectF card = Ui().BatchLabel->mapRectToScene(QRectF(0, 0, Ui().BatchLabel->width(), 20));
  EXPECT_NEAR(card.center().x(), centre.x(), 1);
  EXPECT_EQ(Ui().BatchLabel->Text().toStdString(), "Processing image 1 of 1...");
  int inked = 0;  // the text's pixels differ from the card's
  // Taken close to the label's upper left corner, where no letter is expected, as the card's
  // background.
  const QRgb cardColour = during.pixel(static_cast<int>((card.left() + 2) * r), static_cast<int>((card.top() + 1) * r));
  for (int x = static_cast<int>(card.left() * r); x < static_cast<int>(card.right() * r); ++x)
    for (int y = static_cast<int>(card.top() * r); y < static_cast<int>(card.bottom() * r); ++y)
      inked += during.pixel(x, y) != cardColour;
  // A low bound: it proves that text was drawn without depending on the font or its smoothing.
  EXPECT_GT(inked, 50);
  EXPECT_TRUE(Ui().BatchCancel->isVisible());
  // The run ends only after the release, and the local flag its callback writes must not go out of
  // scope before that.
  effect_.Hold = false;
  ASSERT_TRUE(testing::WaitFor([&] { return ended; }, 30000));
}

TEST_F(MainWindowBatchTest, DestinationsThatCannotBeUsedStopTheRunWithTheirMessages) {
  const fs::path source = folder_ / "in" / "p.png";
  WritePng(source);
  testing::WriteBytes(folder_ / "plain", "a file, no folder");
  struct Case {
    std::string destination;
    std::string message;
  };
  // In order: blanks only, a relative path, a Windows path, a path that is a file, a folder below
  // a file, and a folder that exists but takes no files. The first asks for a folder, the next
  // four count as impossible to create, and the last has a message of its own.
  const Case cases[] = {
      {"   ", "Choose the folder for the results."},
      {"relative/out", "This folder could not be created:\nrelative/out"},
      {"C:\\pictures", "This folder could not be created:\nC:\\pictures"},
      {(folder_ / "plain").string(), "This folder could not be created:\n" + (folder_ / "plain").string()},
      {(folder_ / "plain" / "deeper").string(),
       "This folder could not be created:\n" + (folder_ / "plain" / "deeper").string()},
      // Not even root may make a file here.
      {"/proc", "Grisaillerie may not write in this folder:\n/proc\n\nChoose the folder for the results."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    // A marker value: if it is unchanged afterwards, the refused run stored no destination.
    Settings::Set("batchfolder", "before");
    // Starts out beside the sources, so each round makes its choice of a folder anew.
    Prepare({source}, "");
    // Chosen while the field holds a folder, so that no dialog is asked.
    Ui().BatchToFolder->setProperty("checked", true);
    Ui().BatchDest->setProperty("text", QString::fromStdString(c.destination));
    EXPECT_EQ(Run(), c.message);
    // Message returns text only while the shade is up, so it is closed before the next round.
    W().EndMessage(true);
    // Nothing ran; the card stays open with its list; nothing was stored.
    EXPECT_EQ(effect_.Calls, 0);
    EXPECT_TRUE(Ui().BatchPanel->isVisible());
    EXPECT_EQ(W().BatchFiles.size(), 1u);
    EXPECT_EQ(Settings::Get("batchfolder", ""), "before");
  }
  // A relative path would have been created below the directory the tests run in.
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(MainWindowBatchTest, ScriptsAreCheckedAndRunForEachPicture) {
  W().OpenBatchPanel();
  const std::string start = Ui().BatchMessage->Text().toStdString();
  // The first line is valid and the second is not, so the message has to give the line's number,
  // 2. A refused script is not kept and the card's text does not change.
  W().CheckBatchScript("broken.grs", "EFFECT 200 1 2 3 4 5\nNOSUCHCOMMAND 3");
  // rfind with position 0 tests for a beginning: it gives 0 only if the text starts with these
  // words. What follows is the parser's own wording and is left open.
  EXPECT_EQ(Message().rfind("Script has errors:\nLine 2: ", 0), 0u) << Message();
  EXPECT_EQ(W().BatchScript, nullptr);
  EXPECT_EQ(Ui().BatchMessage->Text().toStdString(), start);
  W().EndMessage(true);
  // The script list holds the library; picking an entry takes its script.
  EXPECT_GT(Ui().BatchScripts->property("count").toInt(), 0);
  // -1 means that nothing is picked yet, so setting index 0 below is a real change and triggers
  // the choice.
  EXPECT_EQ(Ui().BatchScripts->property("currentIndex").toInt(), -1);
  Ui().BatchScripts->setProperty("currentIndex", 0);
  EXPECT_NE(W().BatchScript, nullptr);
  EXPECT_EQ(Ui().BatchMessage->Text().toStdString().rfind("Batch will run script: ", 0), 0u);

  const fs::path a = folder_ / "in" / "a.png", b = folder_ / "in" / "b.png";
  WritePng(a);
  WritePng(b);
  const fs::path out = folder_ / "out";
  Prepare({a, b}, out.string());
  // Takes the place of the library script picked above; the card now names this one.
  W().CheckBatchScript("mine.grs", "EFFECT 200 1 2 3 4 5");
  EXPECT_EQ(Ui().BatchMessage->Text().toStdString(), "Batch will run script: mine.grs");
  EXPECT_EQ(Run(), "Batch complete: 2 of 2 images processed.");
  // One EFFECT line and two pictures make two calls, so the script ran once for each and the
  // selected effect was not applied on top.
  EXPECT_EQ(effect_.Calls, 2);
  EXPECT_EQ(NamesIn(out), (std::vector<std::string>{"a_GR.png", "b_GR.png"}));
}

TEST_F(MainWindowBatchTest, AFailedPictureIsNeitherSavedNorCountedAndIsNamed) {
  const fs::path a = folder_ / "in" / "a.png", b = folder_ / "in" / "b.png", broken = folder_ / "in" / "broken.png";
  WritePng(a);
  WritePng(b);
  testing::WriteBytes(broken, "no picture at all");
  const fs::path out = folder_ / "out";
  effect_.Fail = true;
  Prepare({a, b}, out.string());
  std::string message = Run();
  // Only the beginning is fixed. The count, the heading and the first failed picture must come in
  // this order.
  EXPECT_EQ(message.rfind("Batch complete: 0 of 2 images processed.\n\nThese images were not saved:\na.png (", 0), 0u)
      << message;
  // The reason gives the kind of error and its text.
  EXPECT_NE(message.find("\nb.png (DataError: the fake effect failed)"), std::string::npos) << message;
  // Whether the folder was already made before the failures is left open; what matters is that no
  // file is in it.
  EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
  W().EndMessage(true);

  // A failing script; a picture that cannot be opened.
  effect_.Fail = false;
  Prepare({a, broken, b}, out.string());
  W().CheckBatchScript("mine.grs", "EFFECT 200 1 2 3 4 5\nLOAD nowhere.png");
  message = Run();
  EXPECT_EQ(message.rfind("Batch complete: 0 of 3 images processed.\n\nThese images were not saved:\na.png (", 0), 0u)
      << message;
  // A picture that cannot be opened is listed by name alone, without a reason in brackets, and the
  // list goes on after it.
  EXPECT_NE(message.find("\nbroken.png\n"), std::string::npos) << message;
  EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
  W().EndMessage(true);

  // Past ten failures the rest are counted.
  effect_.Fail = true;
  std::vector<fs::path> many;
  // Twelve failures, m0 to m9 named and m10 and m11 only counted: 12 - 10 = 2.
  for (int i = 0; i < 12; ++i) many.push_back(folder_ / "many" / ("m" + std::to_string(i) + ".png"));
  for (const fs::path& path : many) WritePng(path);
  Prepare(many, out.string());
  message = Run();
  EXPECT_NE(message.find("\nm9.png ("), std::string::npos) << message;
  EXPECT_EQ(message.find("\nm10.png"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("\nand 2 more")) << message;
}

TEST_F(MainWindowBatchTest, AnOutputBesideItsSourceNeverTakesTheNameOfAListedPicture) {
  // "a_GR.png" is both a listed source and the output name of "a.png".
  const fs::path a = folder_ / "in" / "a.png", taken = folder_ / "in" / "a_GR.png";
  WritePng(a);
  WritePng(taken, 0xFF0000FFu);
  // Kept for the comparison after the run, which shows that the listed picture was not
  // overwritten.
  const std::string bytes = testing::ReadBytes(taken);
  Prepare({a, taken}, "");
  EXPECT_EQ(Run(), "Batch complete: 2 of 2 images processed.");
  EXPECT_EQ(testing::ReadBytes(taken), bytes);
  // "a.png" would become "a_GR.png", but that name belongs to a listed source, so it moves on to
  // "a_GR (2).png". The source "a_GR.png" gets its own ending and becomes "a_GR_GR.png". All four
  // files lie side by side.
  EXPECT_EQ(NamesIn(folder_ / "in"), (std::vector<std::string>{"a.png", "a_GR (2).png", "a_GR.png", "a_GR_GR.png"}));
  EXPECT_EQ(Settings::Get("batchtofolder", ""), "0");
}

TEST_F(MainWindowBatchTest, TheWriteProbeMakesAFileOfItsOwnAndFollowsNoLink) {
  const fs::path target = folder_ / "target.txt";
  testing::WriteBytes(target, "keep me");
  const fs::path in = folder_ / "in";
  fs::create_directories(in);
  // A link planted under the probe's obvious name is neither followed nor
  // truncated.
  fs::create_symlink(target, in / (".grisaillerie" + std::to_string(::getpid())));
  // The folder can be written, so the answer must be yes in spite of the planted link.
  EXPECT_TRUE(MainWindow::CanWriteFolder(in.string()));
  EXPECT_EQ(testing::ReadBytes(target), "keep me");
  // The one name left is the planted link itself.
  EXPECT_EQ(NamesIn(in).size(), 1u);  // the probe is gone again
  EXPECT_FALSE(MainWindow::CanWriteFolder((folder_ / "missing").string()));
  // An ordinary file is no folder, even if it can be written.
  EXPECT_FALSE(MainWindow::CanWriteFolder(target.string()));
  EXPECT_FALSE(MainWindow::CanWriteFolder("/proc"));
}

TEST_F(MainWindowBatchTest, TheCardComesBackWithItsStoredDestinationAndFollowsItsControls) {
  struct Case {
    const char* folder;
    const char* toFolder;
    bool checked;
  };
  // The stored choice of a folder counts only together with a folder that is not blank. Otherwise
  // the card falls back to saving beside the sources, though the field still shows the stored
  // text, blanks included.
  const Case cases[] = {{"", "1", false}, {"  ", "1", false}, {"/srv/out", "1", true}, {"/srv/out", "0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.toFolder);
    Settings::Set("batchfolder", c.folder);
    Settings::Set("batchtofolder", c.toFolder);
    // Each opening starts with an empty list and a disabled start button, whatever the round
    // before left.
    W().OpenBatchPanel();
    EXPECT_EQ(Ui().BatchToFolder->property("checked").toBool(), c.checked);
    EXPECT_EQ(Ui().BatchBeside->property("checked").toBool(), !c.checked);
    EXPECT_EQ(Ui().BatchDest->property("text").toString().toStdString(), c.folder);
    EXPECT_TRUE(W().BatchFiles.empty());
    EXPECT_FALSE(Ui().BatchStart->isEnabled());
  }
  EXPECT_TRUE(asked_.empty());  // filling the card asks for no folder

  // Choosing "Save in this folder:" with an empty field asks; cancelled, the
  // choice goes back.
  Settings::Set("batchfolder", "");
  W().OpenBatchPanel();
  Ui().BatchToFolder->setProperty("checked", true);
  // The choice springs back only after the dialog's answer has been dealt with, so this is
  // awaited.
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().BatchBeside->property("checked").toBool(); }));
  // Exactly one question. folderAnswer_ is still empty here, which counts as cancelled.
  EXPECT_EQ(asked_, std::vector<std::string>{"Select the folder for the results"});
  // Typing a folder chooses it.
  Ui().BatchDest->setProperty("text", QStringLiteral("/srv/typed"));
  EXPECT_TRUE(Ui().BatchToFolder->property("checked").toBool());
  // The dialog's choice fills the field.
  folderAnswer_ = (folder_ / "chosen").string();
  QMetaObject::invokeMethod(Ui().BatchDestButton, "clicked");
  // The dialog's answer reaches the field asynchronously, hence the wait.
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().BatchDest->property("text").toString().toStdString() == *folderAnswer_; }));

  // Delete removes the selected rows.
  for (const char* name : {"a.png", "b.png", "c.png"}) WritePng(folder_ / name);
  Add(std::vector<fs::path>{folder_ / "a.png", folder_ / "b.png", folder_ / "c.png"});
  // Rows 0 and 2 are not neighbours. Removing row 0 first would shift the others up, so this
  // catches a removal that uses outdated positions; "b.png" has to remain.
  Ui().BatchList->setProperty("selectedRows", QVariantList{0, 2});
  // The key press is meant for the list, so it gets the focus first.
  Ui().BatchList->forceActiveFocus();
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  // sendEvent delivers at once and does not take the event over, so an event on the stack will do
  // and the result can be checked straight away.
  QCoreApplication::sendEvent(Ui().BatchList, &del);
  EXPECT_EQ(W().BatchFiles, std::vector<std::string>{(folder_ / "b.png").string()});
  EXPECT_EQ(Ui().BatchCount->Text().toStdString(), "1 image selected");
  // A drop adds its files on a later turn.
  auto* drop = Ui().BatchPanel->findChild<QQuickItem*>(QStringLiteral("BatchDrop"));
  ASSERT_NE(drop, nullptr);
  // The addresses are set before the signal is raised, because the signal itself carries none.
  drop->setProperty("droppedUrls",
                              QVariantList{QUrl::fromLocalFile(QString::fromStdString((folder_ / "c.png").string()))});
  QMetaObject::invokeMethod(drop, "filesDropped");
  // One picture was left after the deletion, and the dropped "c.png", removed before, may be
  // listed again: 2.
  ASSERT_TRUE(testing::WaitFor([&] { return W().BatchFiles.size() == 2; }));
  QMetaObject::invokeMethod(Ui().BatchClear, "clicked");
  EXPECT_TRUE(W().BatchFiles.empty());
  EXPECT_FALSE(Ui().BatchStart->isEnabled());
}

}  // namespace
}  // namespace gr
