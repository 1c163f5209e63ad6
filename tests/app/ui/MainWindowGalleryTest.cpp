// The history gallery and the parameter files of the main window: which
// steps add thumbnails, the places of the menu, lens and tip at the window's
// edges, the wheel, the two menu entries, importing files, the bound on the
// thumbnails kept, and saving and loading parameter files.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QWheelEvent>

#include <fstream>
#include <thread>

#include "app/App.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/GalleryCell.h"
#include "app/Controls/GalleryLens.h"
#include "app/mainwindow/GalleryItem.h"
#include "app/mainwindow/MainWindow.h"
#include "core/Errors.h"
#include "core/effects/Angularity.h"
#include "core/effects/EffectCatalog.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Picture = HistoryStep::Picture;

using testing::Solid;

class MainWindowGalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HistoryStep::ClearCache();
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
  }
  void TearDown() override { HistoryStep::ClearCache(); }

  // Pushes a step of the result made from the source (the result itself
  // when there is none), as the window does.
  void Push(const Picture& result, const Picture& source = nullptr) {
    const Picture from = source ? source : result;
    W().PushStep(result, HistoryStep::ToImage(*result), from, HistoryStep::ImageOf(from), nullptr);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& cell : window_->GalleryCells()) names.push_back(cell.Item->Name);
    return names;
  }
  GalleryCell* CellAt(size_t index) const {
    return window_->GalleryCells().at(index).Cell->findChild<GalleryCell*>(QStringLiteral("GalleryCell"));
  }
  std::string Message() const {
    return Ui().MessageShade->isVisible() ? Ui().MessageText->Text().toStdString() : std::string();
  }
  void DismissMessage() { W().EndMessage(true); }
  template <class T>
  void Await(QFuture<T> future) {
    EXPECT_TRUE(testing::WaitFor([&] { return future.isFinished(); }));
  }
  const MainWindowControls& Ui() const { return window_->Named(); }
  MainWindow& W() { return *window_; }

  std::unique_ptr<MainWindow> window_;
  testing::TempFolder folder_;
};

TEST_F(MainWindowGalleryTest, ThumbnailsForNewSourcesAndResults) {
  // The first picture: one source thumbnail, its first step being the source itself.
  const Picture photo = Solid(30, 20, 0xFF102030u);
  W().SourcePath = "/pictures/holiday.jpg";
  Push(photo);
  EXPECT_EQ(Names(), (std::vector<std::string>{"holiday.jpg"}));
  EXPECT_TRUE(W().GalleryCells()[0].Cell->property("isSource").toBool());
  // An effect on the same source adds only the result, left of the source.
  const Picture result = Solid(30, 20, 0xFF405060u);
  Push(result, photo);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Grisaillerie image", "holiday.jpg"}));
  EXPECT_FALSE(W().GalleryCells()[0].Cell->property("isSource").toBool());
  // A new source whose result has the same pixels adds the source alone.
  W().SourcePath.reset();
  const Picture pasted = Solid(30, 20, 0xFF778899u);
  Push(Solid(30, 20, 0xFF778899u), pasted);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Source image", "Grisaillerie image", "holiday.jpg"}));
  // The cells stand in the strip in the same order, newest leftmost.
  const QList<QQuickItem*> cells = Ui().GalleryItems->childItems();
  ASSERT_EQ(cells.size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cells[i], W().GalleryCells()[i].Cell) << i;
  // Each gets its small copy from a pool thread.
  EXPECT_TRUE(testing::WaitFor([&] { return W().GalleryCells()[2].Item->Thumb != nullptr; }));
  EXPECT_EQ(W().GalleryCells()[2].Item->Thumb->Width, 30);
}

TEST_F(MainWindowGalleryTest, KeepsAtMostTwoHundredThumbnailsAndNotTheirPictures) {
  std::weak_ptr<const PixelBuffer> first;
  {
    const Picture source = Solid(8, 8, 0xFF000001u);
    first = source;
    Push(source);
    for (uint32_t i = 0; i < 210; ++i) Push(Solid(8, 8, 0xFF000100u + i), source);
  }
  EXPECT_EQ(W().GalleryCells().size(), MainWindow::MaxGalleryItems);
  EXPECT_EQ(Ui().GalleryItems->childItems().size(), static_cast<qsizetype>(MainWindow::MaxGalleryItems));
  // The oldest went first: the source thumbnail is gone.
  EXPECT_EQ(W().GalleryCells().back().Item->Name, "Grisaillerie image");
  // Results that left the history are not held by the gallery.
  EXPECT_TRUE(W().GalleryCells().back().Item->Buffer.expired());
  EXPECT_FALSE(W().GalleryCells().front().Item->Buffer.expired());
  EXPECT_FALSE(first.expired());  // still the source of the steps
}

TEST_F(MainWindowGalleryTest, FoldingAndUnfolding) {
  W().ToggleGallery();
  EXPECT_TRUE(W().GalleryShown);
  EXPECT_EQ(Ui().HistoryRect->height(), 110);
  EXPECT_DOUBLE_EQ(Ui().HistoryRect->opacity(), 0.85);
  EXPECT_TRUE(Ui().GalleryContent->isVisible());
  EXPECT_EQ(Ui().HistoryToggleLabel->property("text").toString(), QString::fromUtf8("Hide gallery  \u25BC"));
  EXPECT_GE(Ui().HistoryToggleLabel->width(), 100);
  EXPECT_EQ(Ui().HistoryToggle->width(), Ui().HistoryToggleLabel->width() + 10);
  EXPECT_TRUE(Ui().HistoryBack->property("card").toBool());
  W().ToggleGallery();
  EXPECT_FALSE(W().GalleryShown);
  EXPECT_EQ(Ui().HistoryRect->height(), 20);
  EXPECT_DOUBLE_EQ(Ui().HistoryRect->opacity(), 0.25);
  EXPECT_FALSE(Ui().GalleryContent->isVisible());
  EXPECT_EQ(Ui().HistoryToggleLabel->property("text").toString(), QString::fromUtf8("Show gallery  \u25B2"));
  // The first thumbnail is there only while the strip is unfolded.
  Push(Solid(30, 20, 0xFF102030u));
  EXPECT_EQ(W().FirstGalleryThumb(), nullptr);
  W().ToggleGallery();
  EXPECT_EQ(W().FirstGalleryThumb(), CellAt(0));
  W().ClearGallery();
  EXPECT_TRUE(W().GalleryCells().empty());
  EXPECT_FALSE(W().GalleryShown);
  EXPECT_TRUE(testing::WaitFor([&] { return Ui().GalleryItems->childItems().isEmpty(); }));
}

TEST_F(MainWindowGalleryTest, MenuStaysInsideTheWindow) {
  Push(Solid(30, 20, 0xFF102030u));
  W().ToggleGallery();
  GalleryCell* cell = CellAt(0);
  const double w = Ui().Root->width();
  // Far right and above the top: the 220-unit menu ends at the right edge
  // and its top is −6.
  const QPointF local = cell->mapFromItem(Ui().Root, QPointF(w - 5, 30));
  cell->Pressed(Qt::RightButton, local);
  EXPECT_TRUE(Ui().GalleryMenuZone->isVisible());
  EXPECT_DOUBLE_EQ(Ui().GalleryMenuZone->x(), w - 220 - 6);
  EXPECT_DOUBLE_EQ(Ui().GalleryMenuZone->y(), -6);
  EXPECT_EQ(W().GalleryMenuItem, W().GalleryCells()[0].Item);
  // Far left and low: at the pointer, the card's bottom at the pointer.
  cell->Pressed(Qt::RightButton, cell->mapFromItem(Ui().Root, QPointF(-40, 500)));
  EXPECT_DOUBLE_EQ(Ui().GalleryMenuZone->x(), -6);
  EXPECT_DOUBLE_EQ(Ui().GalleryMenuZone->y(), 500 - 58 - 6);
  // A left press opens no menu and hides the tip.
  Ui().GalleryMenuZone->setVisible(false);
  cell->Pressed(Qt::LeftButton, QPointF(10, 10));
  EXPECT_FALSE(Ui().GalleryMenuZone->isVisible());
  EXPECT_FALSE(Ui().GalleryTip->isVisible());
}

TEST_F(MainWindowGalleryTest, LensAndTipStayInsideTheWindow) {
  Push(Solid(500, 349, 0xFF102030u));
  const auto item = W().GalleryCells()[0].Item;
  const double w = Ui().Root->width(), h = Ui().Root->height();
  QQuickItem probe(Ui().Root);
  probe.setSize({102, 102});
  struct Case {
    QPointF corner;  // of the thumbnail in the window
    QPointF pointer;  // on the thumbnail
    double lensLeft, lensTop, tipLeft;
  };
  const Case cases[] = {
      // Left edge, low: the lens at 0, above the thumbnail; the tip right of the pointer.
      {{5, 900}, {51, 51}, 0, 450, 5 + 51 + 34},
      // Right edge: the lens ends at the edge; the tip flips left of the pointer.
      {{w - 60, 900}, {51, 51}, w - 440, 450, w - 60 + 51 - 34 - 210},
      // Near the top: the lens goes below the thumbnail.
      {{600, 100}, {0, 0}, 600 + 51 - 220, 100 + 112, 600 + 34},
  };
  for (const Case& c : cases) {
    W().HideGalleryTip();
    probe.setPosition(c.corner);
    W().ShowGalleryTip(&probe, item, c.pointer);
    EXPECT_TRUE(Ui().GalleryPopup->isVisible());
    EXPECT_DOUBLE_EQ(Ui().GalleryPopup->x(), c.lensLeft);
    EXPECT_DOUBLE_EQ(Ui().GalleryPopup->y(), c.lensTop);
    EXPECT_DOUBLE_EQ(Ui().GalleryTip->x(), c.tipLeft);
    const double tipHeight = Ui().GalleryTip->height();
    EXPECT_DOUBLE_EQ(Ui().GalleryTip->y(), std::clamp(c.corner.y() + c.pointer.y() - tipHeight / 2, 0.0, h - tipHeight));
  }
  EXPECT_EQ(Ui().GalleryTipText->Text().toStdString(),
            "Source image\n500 \u00D7 349 px\nRight-click: set as source or result\nDrag & drop: blend with current");
  EXPECT_EQ(Ui().GalleryPopup->Image, item->Buffer.lock());
  EXPECT_DOUBLE_EQ(Ui().GalleryPopup->X, 0);
  // The tip fades in once per visit and out after four seconds.
  EXPECT_TRUE(Ui().GalleryTip->isVisible());
  EXPECT_TRUE(W().GalleryTipTimer.isActive());
  EXPECT_EQ(W().GalleryTipTimer.interval(), 4000);
  EXPECT_EQ(Ui().GalleryTip->property("fade").toInt(), 150);
  W().GalleryTipTimer.start(1);  // the four seconds, shortened
  EXPECT_TRUE(testing::WaitFor([&] { return !W().GalleryTipTimer.isActive(); }));
  EXPECT_EQ(Ui().GalleryTip->property("fade").toInt(), 250);
  // Moving on keeps the faded tip in step without fading it in again.
  W().ShowGalleryTip(&probe, item, {60, 20});
  EXPECT_DOUBLE_EQ(Ui().GalleryTip->x(), 600 + 60 + 34);
  EXPECT_EQ(Ui().GalleryTip->property("fade").toInt(), 250);
  EXPECT_FALSE(W().GalleryTipTimer.isActive());
  W().HideGalleryTip();
  EXPECT_FALSE(Ui().GalleryTip->isVisible());
  EXPECT_FALSE(Ui().GalleryPopup->isVisible());
  EXPECT_EQ(Ui().GalleryTip->opacity(), 0);
  // Nothing shows while the menu is open.
  Ui().GalleryMenuZone->setVisible(true);
  W().ShowGalleryTip(&probe, item, {60, 20});
  EXPECT_FALSE(Ui().GalleryTip->isVisible());
}

TEST_F(MainWindowGalleryTest, WheelScrollsTheStripSidewaysBy106) {
  const Picture source = Solid(30, 20, 0xFF102030u);
  Push(source);
  for (uint32_t i = 0; i < 30; ++i) Push(Solid(30, 20, 0xFF000100u + i), source);
  W().ToggleGallery();
  auto* flickable = Ui().GalleryScroll->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(flickable, nullptr);
  ASSERT_TRUE(testing::WaitFor([&] { return flickable->property("contentWidth").toDouble() > 1000; }));
  auto wheel = [&](int delta) {
    QWheelEvent event(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(flickable, &event);
  };
  wheel(-120);
  EXPECT_DOUBLE_EQ(flickable->property("contentX").toDouble(), 106);
  wheel(-240);
  EXPECT_DOUBLE_EQ(flickable->property("contentX").toDouble(), 318);
  wheel(120);
  EXPECT_DOUBLE_EQ(flickable->property("contentX").toDouble(), 212);
  EXPECT_DOUBLE_EQ(flickable->property("contentY").toDouble(), 0);
  wheel(1200);
  EXPECT_DOUBLE_EQ(flickable->property("contentX").toDouble(), 0);
}

TEST_F(MainWindowGalleryTest, SetAsSourceAndSetAsResultPushSteps) {
  const Picture photo = Solid(30, 20, 0xFF102030u);
  Push(photo);
  const Picture result = Solid(30, 20, 0xFF405060u);
  Push(result, photo);
  const Picture other = Solid(40, 20, 0xFF999999u);
  Push(other);  // a new picture: its source thumbnail only
  ASSERT_EQ(W().GalleryCells().size(), 3u);
  const auto resultItem = W().GalleryCells()[1].Item;
  const auto photoItem = W().GalleryCells()[2].Item;

  W().GalleryMenuItem = photoItem;
  Ui().GalleryMenuZone->setVisible(true);
  W().SetAsSource();
  EXPECT_FALSE(Ui().GalleryMenuZone->isVisible());
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 4; }));
  EXPECT_EQ(W().Steps[3].Buffer, other);
  EXPECT_EQ(W().Steps[3].Source, photo);
  EXPECT_EQ(W().Source, photo);

  W().GalleryMenuItem = resultItem;
  W().SetAsResult();
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 5; }));
  EXPECT_EQ(W().Steps[4].Buffer, result);
  EXPECT_EQ(W().Steps[4].Source, photo);
  EXPECT_EQ(W().StepIndex, 4);

  // Nothing while a run is going on.
  W().RunningId = 200;
  W().SetAsResult();
  W().SetAsSource();
  QCoreApplication::processEvents();
  EXPECT_EQ(W().Steps.size(), 5u);
  W().RunningId = -1;
}

TEST_F(MainWindowGalleryTest, PicturesNoLongerHeldAreReadAgainFromTheirFiles) {
  const std::string path = (folder_ / "kept.png").string();
  int opened = 0;
  W().OpenPicture = [&](const std::string& p, int) {
    ++opened;
    EXPECT_EQ(p, path);
    return std::optional<PictureFile::Opened>(PictureFile::Opened{Solid(12, 10, 0xFF00FF00u), nullptr, {}});
  };
  Push(Solid(30, 20, 0xFF102030u));
  auto item = std::make_shared<MainWindowState::GalleryItem>();
  item->Name = "kept.png";
  item->Path = path;
  W().GalleryMenuItem = item;
  W().SetAsResult();
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 2; }));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(W().Steps[1].Buffer->Width, 12);
  // Without a file it cannot be had, and says so.
  auto lost = std::make_shared<MainWindowState::GalleryItem>();
  W().GalleryMenuItem = lost;
  W().SetAsSource();
  ASSERT_TRUE(testing::WaitFor([&] { return !Message().empty(); }));
  EXPECT_EQ(Message(), "This picture is no longer available.");
  EXPECT_EQ(W().Steps.size(), 2u);
}

TEST_F(MainWindowGalleryTest, AddingAFileDecodesItAwayFromTheWindow) {
  std::thread::id decodedOn;
  W().OpenPicture = [&](const std::string&, int) {
    decodedOn = std::this_thread::get_id();
    return std::optional<PictureFile::Opened>(PictureFile::Opened{Solid(64, 32, 0xFF0000FFu), nullptr, {}});
  };
  std::vector<std::string> titles;
  W().PickOpenFile = [&](const std::string&, const std::vector<MainWindow::FileType>& types) {
    for (const auto& type : types) titles.push_back(type.Title);
    EXPECT_EQ(types.at(0).Patterns, (std::vector<std::string>{"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.gif", "*.tiff",
                                                             "*.webp", "*.avif", "*.heic", "*.heif", "*.svg"}));
    return MainWindow::Ready(std::optional<std::string>("/photos/beach.webp"));
  };
  Await(W().AddToGallery());
  EXPECT_EQ(titles, (std::vector<std::string>{"Image files", "All files"}));
  EXPECT_TRUE(decodedOn != std::this_thread::get_id());
  ASSERT_EQ(W().GalleryCells().size(), 1u);
  const auto item = W().GalleryCells()[0].Item;
  EXPECT_EQ(item->Name, "beach.webp");
  EXPECT_EQ(item->Width, 64);
  EXPECT_FALSE(item->Buffer.expired());  // kept for the lens while it is new
  EXPECT_TRUE(W().Steps.empty());

  // Expected failures: one message each, nothing added.
  struct Case {
    std::function<std::optional<PictureFile::Opened>()> open;
    std::string message;
  };
  const Case cases[] = {
      {[]() -> std::optional<PictureFile::Opened> { throw IoError("cannot decode /x.png"); },
       "Error loading image: cannot decode /x.png"},
      {[]() -> std::optional<PictureFile::Opened> { throw DataError("broken"); }, "Error loading image: broken"},
      {[]() -> std::optional<PictureFile::Opened> { return std::nullopt; }, "Error loading image: cannot decode /x.png"},
  };
  for (const Case& c : cases) {
    W().OpenPicture = [&](const std::string&, int) { return c.open(); };
    Await(W().AddFileToGallery("/x.png"));
    EXPECT_EQ(Message(), c.message);
    DismissMessage();
    EXPECT_EQ(W().GalleryCells().size(), 1u);
  }
  // Cancelling the picker adds nothing.
  W().PickOpenFile = [](const std::string&, const std::vector<MainWindow::FileType>&) {
    return MainWindow::Ready(std::optional<std::string>());
  };
  Await(W().AddToGallery());
  EXPECT_EQ(W().GalleryCells().size(), 1u);
}

// Parameter files.

TEST_F(MainWindowGalleryTest, SavedParametersLoadBackForEveryEffect) {
  const std::string path = (folder_ / "mine.grk").string();
  std::map<int, std::array<int, 5>> expected;
  int k = 0;
  for (const EffectInfo& effect : EffectCatalog::AllEffects()) {
    // Distinct values on the named sliders; the others keep their defaults
    // (the file leaves them out).
    std::array<int, 5> values{};
    for (int slot = 0; slot < 5; ++slot)
      values[slot] = effect.ParamNames[slot].empty() ? effect.Defaults[slot] : (k * 7 + slot * 19) % 101;
    expected[effect.Id] = values;
    ++k;
  }
  W().Parameters.clear();
  for (const auto& [id, values] : expected) W().Parameters[id] = values;
  for (int id = 0; id < 1000; ++id)
    if (gr::Angularity::AppliesTo(id)) W().Angular[id] = {id % 100, id % 2 == 0};
  W().Options[401] = true;
  std::string saveTitle;
  W().PickSaveFile = [&](const MainWindow::SaveRequest& request) {
    saveTitle = request.Title;
    EXPECT_EQ(request.Extension, "grk");
    EXPECT_EQ(request.Filters.at(0).Title, "Grisaillerie parameters");
    EXPECT_EQ(request.Filters.at(0).Patterns, (std::vector<std::string>{"*.grk"}));
    return MainWindow::Ready(std::optional<std::string>(path));
  };
  Await(W().SaveParameters());
  EXPECT_EQ(saveTitle, "Save Parameters");
  EXPECT_EQ(Message(), "Parameters saved successfully!");
  DismissMessage();
  const auto saved = expected;
  const auto savedAngular = W().Angular;

  // A fresh window loads them back.
  window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
  window_->Window()->show();
  W().PickOpenFile = [&](const std::string& title, const std::vector<MainWindow::FileType>&) {
    EXPECT_EQ(title, "Load Parameters");
    return MainWindow::Ready(std::optional<std::string>(path));
  };
  const int selected = W().EffectId;
  Await(W().LoadParameters());
  EXPECT_EQ(Message(), "");  // a current file says nothing
  EXPECT_EQ(W().EffectId, selected);
  EXPECT_TRUE(W().Options[401]);
  for (const auto& [id, values] : saved) EXPECT_EQ(W().ParametersOf(id), values) << id;
  for (const auto& [id, setting] : savedAngular) {
    EXPECT_EQ(W().AngularOf(id).Strength, setting.Strength) << id;
    EXPECT_EQ(W().AngularOf(id).On, setting.On) << id;
  }
  EXPECT_TRUE(W().PreviewTimer.isActive());
}

TEST_F(MainWindowGalleryTest, OldParameterFileConvertsWithItsMessage) {
  const std::string path = (folder_ / "old.grk").string();
  std::ofstream(path) << "[0]\n255\n100\n40\n255\n128\n1\n";
  const auto message = W().ConvertOldParameters(path);
  ASSERT_TRUE(message);
  EXPECT_EQ(*message,
            "Grisaillerie 3.x parameter file converted: 1 effect(s) mapped to their Grisaillerie Studio equivalents.");
  EXPECT_EQ(W().EffectId, 100);
  EXPECT_EQ(W().ParametersOf(100), (std::array<int, 5>{100, 50, 100, 100, 40}));
}

TEST_F(MainWindowGalleryTest, DamagedParameterFileChangesNothing) {
  const std::string path = (folder_ / "new.grk").string();
  std::ofstream(path) << "FormatVersion=3\n[Effect_1_0]\nValue1=1\n";
  W().ParametersOf(300) = {1, 2, 3, 4, 5};
  const auto before = W().Parameters;
  const int effect = W().EffectId;
  W().PickOpenFile = [&](const std::string&, const std::vector<MainWindow::FileType>&) {
    return MainWindow::Ready(std::optional<std::string>(path));
  };
  Await(W().LoadParameters());
  EXPECT_EQ(Message(), "Error loading parameters: Unsupported parameter file version 3 (maximum supported: 2).");
  EXPECT_EQ(W().Parameters, before);
  EXPECT_EQ(W().EffectId, effect);
  DismissMessage();
  // A file that is not there.
  W().PickOpenFile = [&](const std::string&, const std::vector<MainWindow::FileType>&) {
    return MainWindow::Ready(std::optional<std::string>((folder_ / "absent.grk").string()));
  };
  Await(W().LoadParameters());
  EXPECT_EQ(Message().rfind("Error loading parameters: ", 0), 0u) << Message();
  EXPECT_EQ(W().Parameters, before);
  DismissMessage();
  // Saving into a folder that does not exist.
  W().PickSaveFile = [&](const MainWindow::SaveRequest&) {
    return MainWindow::Ready(std::optional<std::string>((folder_ / "missing" / "p.grk").string()));
  };
  Await(W().SaveParameters());
  EXPECT_EQ(Message().rfind("Error saving parameters: ", 0), 0u) << Message();
}

}  // namespace
}  // namespace gr
