// Every text of the main window and of its dialogs, in every language, fits
// the control that shows it: each text block is measured with its own font
// (after the block has lowered its font as far as it may) against its box.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/Controls/FmxText.h"
#include "app/Dialogs/AddonWindow.h"
#include "app/Dialogs/AdvWindow.h"
#include "app/Dialogs/AdvancedWindow.h"
#include "app/Dialogs/CanvasColourWindow.h"
#include "app/Dialogs/EffectGalleryWindow.h"
#include "app/Dialogs/NoticeWindow.h"
#include "app/Dialogs/PauseWindow.h"
#include "app/Lang.h"
#include "app/Settings.h"
#include "app/mainwindow/HistoryStep.h"
#include "app/mainwindow/MainWindow.h"
#include "core/effects/EffectCatalog.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// A size the item was given rather than one it took from its content.
bool Given(const QQuickItem* item, bool horizontal) {
  return horizontal ? item->width() != item->implicitWidth() : item->height() != item->implicitHeight();
}

QQuickItem* HostButton(const QQuickItem* label) {
  QQuickItem* parent = label->parentItem();
  if (parent == nullptr || !parent->inherits("QQuickAbstractButton")) return nullptr;
  return parent->property("contentItem").value<QQuickItem*>() == label ? parent : nullptr;
}

std::string Where(const QQuickItem* item) {
  for (const QQuickItem* at = item; at != nullptr; at = at->parentItem())
    if (!at->objectName().isEmpty()) return at->objectName().toStdString();
  return "?";
}

// How far a text block runs out of its box (0 when it fits). A button's label
// may wrap inside the button; a wrapping block with a given height must not
// grow past it; any other block must not be wider than its given width or,
// sized by its text, than the rest of its parent up to the next item beside it.
double Overflow(QQuickItem* item) {
  constexpr double Slack = 1;
  if (auto* text = qobject_cast<FmxText*>(item)) {
    QQuickItem* button = HostButton(text);
    if (button != nullptr && Given(button, true)) {
      std::optional<double> height;
      if (Given(button, false)) height = button->height() - 4;
      if (!text->Fits(true, button->width() - 8, height)) return text->implicitWidth() - (button->width() - 8);
      // Nor may it run under what the button draws beside it (an arrow).
      const double left = text->mapToItem(button, QPointF(0, 0)).x();
      std::optional<double> room;
      for (QQuickItem* part : button->childItems())
        if (part != text && part->isVisible() && part->x() > left && !part->childItems().isEmpty())
          room = std::min(room.value_or(part->x() - left), part->x() - left);
      return room ? std::max(0.0, text->implicitWidth() - *room - Slack) : 0;
    }
    if (text->Wrap() == FmxText::WordWrap)
      return Given(text, false) ? std::max(0.0, text->implicitHeight() - text->height() - Slack) : 0;
  }
  const double needed = item->implicitWidth();
  if (Given(item, true)) return std::max(0.0, needed - item->width() - Slack);
  // Sized by its text, like the controls around it that are sized by their
  // content: it must end before the end of the first item that is not, and
  // before any item beside it on its row there.
  QQuickItem* grown = item;
  while (grown->parentItem() != nullptr && grown->parentItem()->parentItem() != nullptr &&
         !Given(grown->parentItem(), true))
    grown = grown->parentItem();
  QQuickItem* container = grown->parentItem();
  if (container == nullptr || container->width() <= 0) return 0;
  const QRectF row = grown->mapRectToItem(container, QRectF(0, 0, grown->width(), grown->height()));
  const double left = item->mapToItem(container, QPointF(0, 0)).x();
  double room = container->width() - left;
  for (QQuickItem* sibling : container->childItems()) {
    if (sibling == grown || !sibling->isVisible() || sibling->width() <= 0 || sibling->x() <= left) continue;
    if (sibling->y() < row.bottom() && sibling->y() + sibling->height() > row.top())
      room = std::min(room, sibling->x() - left);
  }
  return std::max(0.0, needed - room - Slack);
}

// How far a text runs under a list that opens over other controls (none when
// the list is hidden, holds the text or leaves it clear).
std::optional<double> CoveredBy(QQuickItem* text, QQuickItem* list) {
  if (!list->isVisible()) return std::nullopt;
  for (QQuickItem* at = text; at != nullptr; at = at->parentItem())
    if (at == list) return std::nullopt;
  const QRectF ink = text->mapRectToScene(QRectF(0, 0, std::min(text->implicitWidth(), text->width()), text->height()));
  const QRectF over = ink.intersected(list->mapRectToScene(QRectF(0, 0, list->width(), list->height())));
  if (over.width() <= 1 || over.height() <= 1) return std::nullopt;
  return over.width();
}

// Whether a text, or each of its lines, is one of the given texts.
bool IsEnglishText(const std::set<std::string>& english, const QString& text) {
  const QStringList lines = text.split(QLatin1Char('\n'));
  return std::all_of(lines.begin(), lines.end(), [&](const QString& line) {
    return line.trimmed().isEmpty() || english.count(line.toStdString()) > 0 ||
           english.count(line.trimmed().toStdString()) > 0;
  });
}

void Collect(QQuickItem* item, std::vector<QQuickItem*>& blocks) {
  if (item->inherits("gr::FmxText") || item->inherits("QQuickText")) blocks.push_back(item);
  for (QQuickItem* child : item->childItems()) Collect(child, blocks);
}

// One state of the window: what is opened before the texts are measured.
// Dialogs and messages take their texts when they open, in the language of
// that moment: they are opened anew in each language (and closed after).
struct State {
  const char* name;
  std::function<void(MainWindow&)> open;
  bool perLanguage = false;
  // Further looks of the state, each measured after the one before.
  std::vector<std::function<void(MainWindow&)>> steps = {};
};

std::vector<State> States() {
  std::vector<State> states = {
      {"empty", [](MainWindow&) {}},
      {"favourites", [](MainWindow& w) { w.FavExpander->setProperty("expanded", true); }},
      {"message", [](MainWindow& w) { w.AskYesNo("Do you wish to do a full reset?", [] {}); }, true},
      {"alert", [](MainWindow& w) { w.Alert("The preview could not be made."); }, true},
      {"dialogs", [](MainWindow& w) {
         (new AdvancedWindow(std::nullopt, {AddonEntry{"HEIC photos add-on", [] { return AddonPlace::None; },
                                                       nullptr, nullptr}}))
             ->ShowIn(w.Root());
         (new AddonWindow(QStringLiteral("HEIC photos add-on"), "HEIC photos add-on: %d MB", 12, nullptr))
             ->ShowIn(w.Root());
         (new NoticeWindow(QStringLiteral("This picture is no longer available.")))->ShowIn(w.Root());
         (new CanvasColourWindow(0xFFFFFFFFu))->ShowIn(w.Root());
       },
       true},
  };
  // Each effect in turn: its group opened, its sliders and options.
  State effects{"effect list", [](MainWindow&) {}};
  for (const EffectInfo& effect : EffectCatalog::AllEffects())
    effects.steps.push_back([id = effect.Id](MainWindow& w) {
      w.SelectEffect(id);
      w.RevealEffect(id);
    });
  states.push_back(effects);
  for (const char* panel : {"lut", "tile", "zoom", "menu", "frame", "print", "batch", "pause", "brush", "brushed",
                            "erased", "resize", "combine", "effects", "gallery", "texture", "advanced", "rotation",
                            "languages", "text", "coffee"})
    states.push_back({panel, [panel](MainWindow& w) { w.ShowPanel(panel, 0); },
                      std::string_view(panel) == "advanced" || std::string_view(panel) == "pause" ||
                          std::string_view(panel) == "effects"});
  return states;
}

class LanguageOverflowTest : public ::testing::Test {
 protected:
  void SetUp() override { Settings::SetScreenshotMode(true); }
  void TearDown() override { Lang::Load("en"); }
};

TEST_F(LanguageOverflowTest, EveryShownTextFitsItsControlInEveryLanguage) {
  const std::vector<std::string> lines = Lang::ReadAll("en");
  const std::set<std::string> english(lines.begin(), lines.end());
  std::set<std::string> overflows;  // one line each
  std::set<std::string> measured;
  for (const State& state : States()) {
    Lang::Load("en");
    MainWindow window(App::Instance()->Engine());
    window.Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window.Window()->isExposed(); }));
    auto picture = std::make_shared<PixelBuffer>(64, 48);
    testing::OpenAsStep(window, picture);
    if (!state.perLanguage) state.open(window);
    for (const Lang::Language& language : Lang::Languages()) {
      Lang::Load(language.Code);
      // The texts a plain text item may show: the English ones and their translations.
      std::set<std::string> known = english;
      for (const std::string& line : Lang::ReadAll(language.Code)) known.insert(line);
      if (state.perLanguage) {
        while (AdvWindow::Top() != nullptr) AdvWindow::Top()->Close(false);
        state.open(window);
      }
      auto measure = [&] {
        testing::WaitFor([] { return false; }, 20);
        std::vector<QQuickItem*> blocks;
        Collect(window.Window()->contentItem(), blocks);
        for (QQuickItem* block : blocks) {
          const QString shown = block->property("text").toString();
          if (!block->isVisible() || block->opacity() <= 0 || shown.trimmed().isEmpty()) continue;
          // Names from elsewhere (font families, file names) are not the program's texts. A
          // text block may be handed a translation by its control: that counts as its text too.
          auto* text = qobject_cast<FmxText*>(block);
          if (!IsEnglishText(known, text != nullptr ? text->SourceText().value_or(QString()) : shown)) continue;
          if (language.Code == "de") measured.insert(text ? text->SourceText()->toStdString() : shown.toStdString());
          if (const std::optional<double> hidden = CoveredBy(block, window.Named().LanguagePopup)) {
            std::ostringstream line;
            line << language.Code << " " << state.name << " " << Where(block) << ": \"" << shown.toStdString()
                 << "\" runs " << std::ceil(*hidden) << " units under the language list";
            overflows.insert(line.str());
          }
          const double over = Overflow(block);
          if (over <= 0) continue;
          std::ostringstream line;
          line << language.Code << " " << state.name << " " << Where(block) << ": \"" << shown.toStdString()
               << "\" runs " << std::ceil(over) << " units out (box " << block->width() << " x " << block->height()
               << ")";
          overflows.insert(line.str());
        }
      };
      measure();
      for (const auto& step : state.steps) {
        step(window);
        measure();
      }
    }
  }
  std::string report;
  for (const std::string& line : overflows) report += line + "\n";
  EXPECT_TRUE(overflows.empty()) << overflows.size() << " texts run out of their controls:\n" << report;
  if (std::getenv("GR_LIST_MEASURED")) for (const auto& m : measured) std::printf("MEASURED %s\n", m.c_str());
}

}  // namespace
}  // namespace gr
