// The effect gallery: the sheet's layout, where the preview slides in, the
// cards' pointer rules and the star.
#include <gtest/gtest.h>

#include <QPointer>

#include <algorithm>

#include "Dialogs/DialogsTestSupport.h"
#include "app/Dialogs/EffectGalleryWindow.h"
#include "core/effects/EffectCatalog.h"

namespace gr {
namespace {

using testing::DialogHost;

// The list has one entry more than there are categories; the last is where the content after the
// final category would start. Five cards fit in a row, so 5, 6 and 1 cards take 1, 2 and 1 rows.
// Each row adds 214 and each category a further 40: 40 + 214 = 254 and 40 + 2 x 214 = 468.
TEST(EffectGalleryLayout, HeadingsStepByTheRowsOfTheirCategory) {
  const std::vector<double> tops = EffectGalleryWindow::HeadingTops({5, 6, 1});
  ASSERT_EQ(tops.size(), 4u);
  EXPECT_DOUBLE_EQ(tops[0], 12);
  EXPECT_DOUBLE_EQ(tops[1] - tops[0], 254);  // one row
  EXPECT_DOUBLE_EQ(tops[2] - tops[1], 468);  // two rows
  EXPECT_DOUBLE_EQ(tops[3] - tops[2], 254);
}

TEST(EffectGalleryLayout, PreviewSlidesInOnTheSideWithRoom) {
  // Columns 0 and 1 show it on the right, 2 to 4 on the left (the right would pass 924).
  const double frame = 800;
  for (int column = 0; column < 5; ++column) {
    // The left edge of a card in this column. Column 0 is at 28, so its preview slides from 156 to
    // 204; column 2 is at 380, so its preview slides from 12 to -36.
    const double x = 24 + column * 176 + 4;
    const auto slide = EffectGalleryWindow::PreviewSlide(x, 300, frame);
    if (column < 2) {
      EXPECT_DOUBLE_EQ(slide.To, x + 176) << column;
      EXPECT_DOUBLE_EQ(slide.From, slide.To - 48) << column;
    } else {
      EXPECT_DOUBLE_EQ(slide.To, x - 416) << column;
      EXPECT_DOUBLE_EQ(slide.From, slide.To + 48) << column;
    }
  }
  // The preview's top is the card's top less 120, held between 48 and the frame's height less 404.
  // Here 60 - 120 falls under 48, 700 - 120 = 580 exceeds 396, and 300 - 120 = 180 fits.
  EXPECT_DOUBLE_EQ(EffectGalleryWindow::PreviewSlide(28, 60, frame).Top, 48);
  EXPECT_DOUBLE_EQ(EffectGalleryWindow::PreviewSlide(28, 700, frame).Top, frame - 404);
  EXPECT_DOUBLE_EQ(EffectGalleryWindow::PreviewSlide(28, 300, frame).Top, 180);
  // The slide starts at from, overshoots past to and settles on it after 0.45 s.
  const auto slide = EffectGalleryWindow::PreviewSlide(28, 300, frame);
  EXPECT_DOUBLE_EQ(EffectGalleryWindow::SlideLeft(slide, 0), slide.From);
  EXPECT_GT(EffectGalleryWindow::SlideLeft(slide, 0.3), slide.To);
  EXPECT_DOUBLE_EQ(EffectGalleryWindow::SlideLeft(slide, 0.45), slide.To);
  EXPECT_DOUBLE_EQ(EffectGalleryWindow::SlideLeft(slide, 2), slide.To);
}

class EffectGalleryTest : public ::testing::Test {
 protected:
  EffectGalleryWindow* Open(double hostHeight = 880) {
    // The first callback tells whether an effect is a favourite, the second toggles it. Both reach
    // into the fixture, so the dialog must not call them after the fixture is gone.
    EffectGalleryWindow::Owner owner{
        [this](int id) { return std::find(favourites.begin(), favourites.end(), id) != favourites.end(); },
        [this](int id) {
          auto at = std::find(favourites.begin(), favourites.end(), id);
          if (at == favourites.end()) favourites.push_back(id);
          else favourites.erase(at);
        }};
    dialog = host.Show(new EffectGalleryWindow(std::move(owner), 200, hostHeight));
    // The result is shared and outlives the dialog, which deletes itself after closing. Tests and
    // TearDown ask the result, as the dialog pointer may be dangling by then.
    result = dialog->Result();
    return dialog;
  }
  void TearDown() override {
    // Closes a dialog the test left open. An answered result means the dialog has closed already
    // and must not be touched.
    if (result && !result->IsSet()) dialog->Close(false);
    testing::Settle(5);
  }
  // Gives null when no card has this id.
  GalleryCard* Card(int id) const {
    for (GalleryCard* card : dialog->Cards())
      if (card->Id() == id) return card;
    return nullptr;
  }

  DialogHost host{QSize(1000, 880)};
  EffectGalleryWindow* dialog = nullptr;
  std::shared_ptr<DialogResult> result;
  // Effect 100 starts as a favourite; the star tests rely on it.
  std::vector<int> favourites{100};
};

TEST_F(EffectGalleryTest, OneCardPerEffectAndTheHeightFollowsTheHost) {
  // The height passed in is what counts, not the host window's own 880. With 600 the scroll area
  // gets 436 and the frame 493, which leaves 57 units of the frame outside the scroll area.
  Open(600);
  size_t effects = 0;
  for (const EffectCategory& category : EffectCatalog::Categories()) effects += category.Effects.size();
  EXPECT_EQ(dialog->Cards().size(), effects);
  EXPECT_DOUBLE_EQ(dialog->Scroll()->height(), 436);
  EXPECT_DOUBLE_EQ(dialog->Frame()->height(), 493);
  // The current effect's blue frame shows without the pointer; a favourite's star too.
  EXPECT_TRUE(Card(200)->Frame()->isVisible());
  EXPECT_FALSE(Card(201)->Frame()->isVisible());
  EXPECT_TRUE(Card(100)->Star()->isVisible());
  EXPECT_FALSE(Card(101)->Star()->isVisible());
}

TEST_F(EffectGalleryTest, AClickSelectsAndAPressDraggedOutDoesNot) {
  Open();
  GalleryCard* card = Card(201);
  host.Press(host.Centre(card));
  EXPECT_TRUE(card->Pressed());
  // The pointer leaves the card by 40 units before the button comes up, so press and release are
  // not on the same card and nothing is chosen.
  host.Move(host.At(card, QPointF(-40, 80)));
  host.Release(host.At(card, QPointF(-40, 80)));
  EXPECT_FALSE(card->Pressed());  // cleared on any release
  EXPECT_FALSE(result->IsSet());
  // The closed dialog deletes itself once the click's events are done, so
  // its choice is read while the result is handed on, as the main window does.
  QPointer<EffectGalleryWindow> shown(dialog);
  int selected = 0;
  // Two values show what went wrong if the check fails: 0 means the callback never ran, -1 that
  // the dialog was already gone when it did.
  result->Then([shown, &selected](bool) { selected = shown ? shown->SelectedId : -1; });
  host.Click(host.Centre(card));
  ASSERT_TRUE(result->IsSet());
  EXPECT_TRUE(result->Value());
  EXPECT_EQ(selected, 201);
  EXPECT_TRUE(shown.isNull());
}

TEST_F(EffectGalleryTest, TheStarTogglesTheFavouriteWithoutSelecting) {
  Open();
  GalleryCard* card = Card(101);
  // Effect 101 is no favourite yet, so its star appears only while the pointer is over the card.
  host.Move(host.Centre(card));
  testing::Settle(10);
  EXPECT_TRUE(card->Star()->isVisible());
  // The click falls on the star inside the card. It must reach the toggle alone: the favourites
  // grow from {100} to {100, 101} while the result stays open.
  host.Click(host.At(card->Star(), QPointF(13, 13)));
  EXPECT_EQ(favourites, (std::vector<int>{100, 101}));
  EXPECT_EQ(card->Star()->findChild<QQuickItem*>(QStringLiteral("StarIcon"))->property("icon").toString(),
            QStringLiteral("FavStarFilled"));
  EXPECT_FALSE(result->IsSet());
  // Moves the pointer off the card, so that only the favourite state can keep the star visible.
  host.Move(QPoint(2, 2));
  testing::Settle(10);
  EXPECT_TRUE(card->Star()->isVisible());  // a favourite keeps its star
}

TEST_F(EffectGalleryTest, APressOnTheDimmedAreaCloses) {
  Open();
  // A click inside the frame but on no card must not count as one on the dimmed area around it.
  host.Click(host.At(dialog->Frame(), QPointF(dialog->Frame()->width() / 2, 20)));  // the title row
  EXPECT_FALSE(result->IsSet());
  host.Click(QPoint(5, 5));
  ASSERT_TRUE(result->IsSet());
  EXPECT_FALSE(result->Value());
}

TEST_F(EffectGalleryTest, HoveringShowsThePreviewOnlyWithASample) {
  Open();
  GalleryCard* card = Card(200);
  // Whether a sample can be loaded is asked first, so the test holds with or without one. The card
  // counts as hovered in both cases; only the preview depends on the sample.
  const bool sample = EffectGalleryWindow::LoadSample(200).has_value();
  host.Move(host.Centre(card));
  testing::Settle(10);
  EXPECT_EQ(dialog->Hovered, card);
  EXPECT_EQ(dialog->PreviewBox()->isVisible(), sample);
  host.Move(QPoint(2, 2));
  testing::Settle(10);
  EXPECT_EQ(dialog->Hovered, nullptr);
  EXPECT_FALSE(dialog->PreviewBox()->isVisible());
  EXPECT_FALSE(EffectGalleryWindow::LoadSample(999).has_value());
}

TEST_F(EffectGalleryTest, ACardWithoutItsSampleShowsAPlaceholder) {
  Open();
  for (GalleryCard* card : dialog->Cards()) {
    const bool sample = EffectGalleryWindow::LoadSample(card->Id()).has_value();
    // The two sides must differ for every card: a placeholder exists exactly when the sample does
    // not load.
    EXPECT_EQ(card->Thumbnail()->findChild<QQuickItem*>(QStringLiteral("CardPlaceholder")) != nullptr, !sample)
        << card->Id();
  }
}

}  // namespace
}  // namespace gr
