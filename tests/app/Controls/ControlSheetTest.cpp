// The look of every control of the style in each of its states, in the dark
// and the light theme side by side: one picture, written into the build
// folder and compared with the golden picture (small tolerance).
// GR_UPDATE_GOLDEN=1 writes the golden picture anew.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdlib>

#include "Controls/ControlsTestSupport.h"
#include "app/Palette.h"

namespace gr {
namespace {

// One row per control; the columns are its states.
constexpr const char* SheetQml = R"(
Rectangle {
    id: sheet
    width: 720; height: 980
    color: Theme.GrPanel

    component Caption: FmxLabel { width: 110; height: 30; fontSize: 12; color: Theme.GrDim }
    component StateName: FmxLabel { width: 130; height: 18; fontSize: 11; color: Theme.GrDim
                                    horizontalAlignment: FmxText.AlignHCenter }

    Column {
        x: 12; y: 8; spacing: 8

        Row { spacing: 10
            Item { width: 110; height: 18 }
            StateName { text: "normal" } StateName { text: "pointer over" }
            StateName { text: "pressed" } StateName { text: "disabled" }
        }
        Row { spacing: 10
            Caption { text: "GrButton" }
            GrButton { width: 130; height: 30; text: "Cancel" }
            GrButton { width: 130; height: 30; text: "Cancel"; hot: true }
            GrButton { width: 130; height: 30; text: "Cancel"; down: true }
            GrButton { width: 130; height: 30; text: "Cancel"; enabled: false }
        }
        Row { spacing: 10
            Caption { text: "GrPrimaryButton" }
            GrPrimaryButton { width: 130; height: 30; text: "OK" }
            GrPrimaryButton { width: 130; height: 30; text: "OK"; hot: true }
            GrPrimaryButton { width: 130; height: 30; text: "OK"; down: true }
            GrPrimaryButton { width: 130; height: 30; text: "OK"; enabled: false }
        }
        Row { spacing: 10
            Caption { text: "GrGhostButton" }
            GrGhostButton { width: 130; height: 30; text: "Later" }
            GrGhostButton { width: 130; height: 30; text: "Later"; hot: true }
            GrGhostButton { width: 130; height: 30; text: "Later"; down: true }
            GrGhostButton { width: 130; height: 30; text: "Later"; enabled: false }
        }
        Row { spacing: 10
            Caption { text: "GrSpeedButton" }
            Item { width: 130; height: 31; GrSpeedButton { anchors.centerIn: parent; width: 30; height: 31; text: "A" } }
            Item { width: 130; height: 31; GrSpeedButton { anchors.centerIn: parent; width: 30; height: 31; text: "A"; hot: true } }
            Item { width: 130; height: 31; GrSpeedButton { anchors.centerIn: parent; width: 30; height: 31; text: "A"; hot: true; down: true } }
            Item { width: 130; height: 31; GrSpeedButton { anchors.centerIn: parent; width: 60; height: 31; text: "Wide"; down: true } }
        }
        Row { spacing: 10
            Caption { text: "GrToolRow" }
            GrToolRow { width: 200; text: "  Crop" }
            GrToolRow { width: 200; text: "  Crop"; hot: true }
        }
        Row { spacing: 10
            Caption { text: "GrWindowButton" }
            Item { width: 130; height: 39; Row { anchors.centerIn: parent
                GrWindowButton { text: "_" } GrWindowButton { text: "x"; styleClass: "close" } } }
            Item { width: 130; height: 39; Row { anchors.centerIn: parent
                GrWindowButton { text: "_"; hot: true } GrWindowButton { text: "x" } } }
            Item { width: 130; height: 39; Row { anchors.centerIn: parent
                GrWindowButton { text: "_" } GrWindowButton { text: "x"; styleClass: "close"; hot: true } } }
        }
        Row { spacing: 10
            Caption { text: "GrBare" }
            Item { width: 130; height: 24; GrBare { anchors.centerIn: parent; text: "Show all" } }
            Item { width: 130; height: 24; GrBare { anchors.centerIn: parent; text: "Show all"; hot: true } }
        }
        Row { spacing: 10
            Caption { text: "GrTrackBar" }
            GrTrackBar { width: 130; value: 0 }
            GrTrackBar { width: 130; value: 50 }
            GrTrackBar { width: 130; value: 100 }
            GrTrackBar { width: 130; value: 70; enabled: false }
        }
        Row { spacing: 10
            Caption { text: "GrTrackThumb" }
            Item { width: 130; height: 21; GrTrackThumb { anchors.centerIn: parent } }
            Item { width: 130; height: 21; GrTrackThumb { anchors.centerIn: parent; hot: true } }
        }
        Row { spacing: 10
            Caption { text: "NumberBox" }
            TextField { width: 130; text: "12.5"; NumberBox.decimals: 1 }
            TextField { width: 130; text: "12.5"; hasFocus: true }
            TextField { width: 130; placeholderText: "Width" }
            TextField { width: 130; text: "40"; enabled: false }
        }
        Row { spacing: 10
            Caption { text: "FmxLabel" }
            Rectangle { width: 130; height: 23; color: Theme.GrCard
                FmxLabel { anchors.fill: parent; fontSize: 12; color: Theme.GrText; text: "Left label" } }
            Rectangle { width: 130; height: 23; color: Theme.GrCard
                FmxLabel { anchors.fill: parent; fontSize: 12; color: Theme.GrText; text: "Centred bold"
                           fontWeight: 700; horizontalAlignment: FmxText.AlignHCenter } }
            Rectangle { width: 130; height: 23; color: Theme.GrCard
                FmxLabel { anchors.fill: parent; fontSize: 12; color: Theme.GrText; text: "Right label"
                           horizontalAlignment: FmxText.AlignRight } }
            Rectangle { width: 130; height: 36; color: Theme.GrCard
                FmxText { anchors.fill: parent; fontSize: 11; color: Theme.GrText; wrapMode: FmxText.WordWrap
                          text: "A text that wraps onto two lines" } }
        }
        Row { spacing: 10
            Caption { text: "Atlas: frames" }
            AtlasPart { width: 130; height: 26; source: Qt.rect(253, 79, 40, 26); cap: 7 }
            AtlasPart { width: 130; height: 26; source: Qt.rect(253, 109, 40, 26); cap: 7 }
            AtlasPart { width: 130; height: 40; source: Qt.rect(255, 3, 58, 52); cap: 4 }
            AtlasPart { width: 130; height: 40; source: Qt.rect(317, 3, 82, 52); cap: 10 }
        }
        Row { spacing: 10
            Caption { text: "Atlas: glyphs" }
            Row { spacing: 6; width: 130
                AtlasPart { width: 16; height: 16; source: Qt.rect(5, 119, 16, 16) }
                AtlasPart { width: 16; height: 16; source: Qt.rect(5, 139, 16, 16) }
                AtlasPart { width: 16; height: 16; source: Qt.rect(26, 139, 16, 16) }
                AtlasPart { width: 18; height: 18; source: Qt.rect(48, 118, 18, 18) }
                AtlasPart { width: 18; height: 18; source: Qt.rect(48, 138, 18, 18) }
                AtlasPart { width: 18; height: 18; source: Qt.rect(71, 138, 18, 18) }
            }
            Row { spacing: 6; width: 130
                AtlasPart { width: 18; height: 14; source: Qt.rect(190, 117, 18, 14) }
                AtlasPart { width: 18; height: 14; source: Qt.rect(190, 140, 18, 14) }
                AtlasPart { width: 18; height: 22; source: Qt.rect(151, 244, 11, 16); center: true }
                AtlasPart { width: 18; height: 22; source: Qt.rect(151, 221, 11, 16); center: true }
            }
            Column { spacing: 4; width: 130
                AtlasPart { width: 130; height: 8; source: Qt.rect(273, 290, 31, 8); cap: 3 }
                AtlasPart { width: 90; height: 6; x: 1; source: Qt.rect(275, 319, 211, 6); cap: 2 }
            }
            Row { spacing: 4; width: 130
                AtlasPart { width: 40; height: 40; source: Qt.rect(108, 161, 30, 31); cap: 6 }
                AtlasPart { width: 40; height: 40; source: Qt.rect(108, 199, 30, 31); cap: 6 }
            }
        }
        Row { spacing: 10
            Caption { text: "CheckBox" }
            CheckBox { width: 130; text: "Keep size" }
            CheckBox { width: 130; text: "Keep size"; hot: true }
            CheckBox { width: 130; text: "Keep size"; checked: true }
            CheckBox { width: 130; text: "Keep size"; checked: true; enabled: false }
        }
        Row { spacing: 10
            Caption { text: "RadioButton" }
            RadioButton { width: 130; text: "Pixels" }
            RadioButton { width: 130; text: "Pixels"; hot: true }
            RadioButton { width: 130; text: "Pixels"; checked: true }
            RadioButton { width: 130; text: "Pixels"; checked: true; enabled: false }
        }
        Row { spacing: 10
            Caption { text: "ComboBox" }
            ComboBox { width: 130; model: ["Bilinear", "Bicubic"] }
            ComboBox { width: 130; model: ["Bilinear", "Bicubic"]; hot: true }
            ComboBox { width: 130; model: ["Bilinear", "Bicubic"]; currentIndex: 1 }
            ComboBox { width: 130; model: ["Bilinear", "Bicubic"]; enabled: false }
        }
        Row { spacing: 10
            Caption { text: "ComboBoxItem" }
            ComboBoxItem { width: 130; text: "Bilinear" }
            ComboBoxItem { width: 130; text: "Bilinear"; hot: true }
            ComboBoxItem { width: 130; text: "Bilinear"; highlighted: true }
            ComboBoxItem { width: 130; text: "Bilinear"; enabled: false }
        }
        Row { spacing: 10
            Caption { text: "ProgressBar" }
            Item { width: 130; height: 20; ProgressBar { anchors.centerIn: parent; width: 130; value: 0 } }
            Item { width: 130; height: 20; ProgressBar { anchors.centerIn: parent; width: 130; value: 0.4 } }
            Item { width: 130; height: 20; ProgressBar { anchors.centerIn: parent; width: 130; value: 1 } }
        }
        Row { spacing: 10
            Caption { text: "ListBox" }
            ListBox { width: 130; height: 90; model: ["Red", "Green", "Blue", "Cyan", "Magenta", "Yellow"]; currentIndex: 1 }
            ListBox { width: 130; height: 90; model: ["Red", "Green"]; styleClass: "bare"; currentIndex: 0 }
            Column { width: 130
                Caption { text: "GrEffectList"; height: 20 }
                GrEffectList { width: 130; model: ["Pencil", "Charcoal", "Ink"]; currentIndex: 1 }
            }
            Column { width: 130; spacing: 4
                GrExpander { width: 130; header: "Sketch"; expanded: false }
                GrExpander { width: 130; header: "Paint"; expanded: true
                    FmxLabel { width: 130; height: 20; fontSize: 12; color: Theme.GrText; text: "  Oil" }
                }
            }
        }
        Row { spacing: 10
            Caption { text: "ScrollBar" }
            Row { width: 130; spacing: 30
                Item { width: 20; height: 90; ScrollBar { anchors.centerIn: parent; height: 90; orientation: Qt.Vertical; size: 0.3; position: 0.2; policy: ScrollBar.AlwaysOn } }
                Item { width: 20; height: 90; ScrollBar { anchors.centerIn: parent; height: 90; orientation: Qt.Vertical; size: 0.5; position: 0.5; policy: ScrollBar.AlwaysOn } }
            }
            Item { width: 130; height: 90; ScrollBar { anchors.centerIn: parent; width: 130; orientation: Qt.Horizontal; size: 0.4; position: 0.3; policy: ScrollBar.AlwaysOn } }
            GrScrollBox { width: 130; height: 90
                Column { width: 120
                    Repeater { model: 8; FmxLabel { width: 120; height: 18; fontSize: 12; color: Theme.GrText; text: "Row " + index } }
                }
            }
            Item { width: 130; height: 90
                ToolTip { visible: true; x: 0; y: 20; text: "Switch to light mode" }
            }
        }
    }
}
)";

// Every embedded icon at 16, 24 and 48 units, in the theme's text colour.
std::string IconSheetQml() {
  // Collects the icon names as the inside of a QML array, each in quotes and separated by commas.
  // The files a.svg and b.svg become "a", "b". With no icons it stays empty, which still gives a
  // valid empty array.
  std::string names;
  // Reading the folder of the embedded resources means a new icon joins the sheet without a change
  // here. QDir sorts by name unless told otherwise, so the order is stable, but a new icon moves
  // those after it to other cells. chopped(4) takes off ".svg". Names go into the QML without
  // escaping, so they must hold no quotes or backslashes.
  for (const QString& file : QDir(QStringLiteral(":/Assets/Icons")).entryList({QStringLiteral("*.svg")}))
    names += (names.empty() ? "\"" : ", \"") + file.chopped(4).toStdString() + "\"";
  // The raw text is closed inside the brackets of the model so that the names can be put between
  // them. A cell is 16 + 24 + 48 plus two gaps of 6, 100 wide, so four columns end at 10 + 4 * 100
  // + 3 * 20 = 470 of 480. Rows are 62 apart: the sixteenth ends at 988, a seventeenth would end
  // at 1050 and be cut off. More than 64 icons therefore need a taller sheet, both here and in the
  // size given to CheckSheet.
  return R"(
Rectangle {
    width: 480; height: 1010
    color: Theme.GrPanel
    Grid {
        x: 10; y: 10; columns: 4; columnSpacing: 20; rowSpacing: 14
        Repeater {
            model: [)" + names + R"(]
            Row {
                required property string modelData
                spacing: 6
                SvgIcon { width: 16; height: 16; icon: modelData; foreground: Theme.GrText }
                SvgIcon { width: 24; height: 24; icon: modelData; foreground: Theme.GrText }
                SvgIcon { width: 48; height: 48; icon: modelData; foreground: Theme.GrText }
            }
        }
    }
}
)";
}

// Builds the QML in a window of its own, waits until it has come to rest and returns its picture.
// The theme is state of the whole process, so it is switched before the window exists and put back
// to dark afterwards. Two renderings must therefore run one after the other. The application
// object must already exist, because it is asked to change its theme here.
QImage RenderTheme(const std::string& qml, QSize size, bool light) {
  // The theme is held in two places that must agree. Atlas pieces look at Palette::Light when they
  // are painted, while the application has a requested theme of its own. Setting just one could
  // mix dark and light parts in one picture.
  Palette::Light = light;
  App::Instance()->SetRequestedThemeVariant(light);
  // Created after both switches, so the controls are built under the wanted theme and don't have
  // to change over from the other one.
  testing::QmlWindow window(qml, size);
  // The wait is twice the length of the transitions, which leaves room for a slow start. A grab
  // during a transition would catch colours in between, and the picture would differ from run to
  // run. If the transitions are made longer, this number has to grow with them.
  testing::Settle(400);  // colour transitions run their 200 ms
  // The grab is taken before the theme is put back, so the picture keeps the colours asked for.
  // Converting it gives both halves the format of the sheet they are drawn into, whatever the
  // window delivers.
  QImage image = window.Grab().convertToFormat(QImage::Format_ARGB32);
  // Dark is the resting state that other tests in the same process start from. Both switches go
  // back together. The window still exists at this point, but its picture has already been taken.
  Palette::Light = false;
  App::Instance()->SetRequestedThemeVariant(false);
  return image;
}

// Renders a sheet in both themes side by side, writes it into the build
// folder and compares it with its golden picture.
void CheckSheet(const std::string& qml, QSize size, const QString& name) {
  // The same QML is rendered twice from scratch, so each half has its own window and no control
  // carries a state over from the other theme.
  const QImage dark = RenderTheme(qml, size, false);
  const QImage light = RenderTheme(qml, size, true);
  // QImage::size() counts real pixels, so a screen scale of 2 would give 1440 by 1960 for the 720
  // by 980 sheet and stop here, before a confusing difference in the pictures. An empty grab stops
  // here too. ASSERT needs a function that returns nothing, which is why the check stands here and
  // not in RenderTheme.
  ASSERT_EQ(dark.size(), size);
  // The sheet is twice as wide as one theme: 1440 by 980 for the controls and 960 by 1010 for the
  // icons. QImage doesn't clear its pixels when it is created this way, so the two halves together
  // have to cover the whole area.
  QImage sheet(dark.width() * 2, dark.height(), QImage::Format_ARGB32);
  {
    // The inner block ends the painter before the sheet is handed on. A QPainter finishes its work
    // in its destructor, and an image should not be read or copied while one is still active on
    // it.
    QPainter painter(&sheet);
    painter.drawImage(0, 0, dark);
    // The light half starts at the first column after the dark one. For the controls, dark fills
    // columns 0 to 719 and light 720 to 1439.
    painter.drawImage(dark.width(), 0, light);
  }
  // The name ties the sheet to its golden picture, so each sheet needs a name of its own.
  testing::CheckGolden(sheet, name);
}

// The states are set through properties such as hot, down, checked and enabled, not by moving a
// pointer. That way all states can stand next to each other in one window, which a single real
// pointer could not bring about. A property that is renamed in a control must be renamed in the
// sheet as well.
TEST(ControlSheet, EveryControlInEachStateInBothThemesMatchesTheGoldenPicture) {
  // The size repeats the width and height of the sheet's root Rectangle, and the two must be
  // changed together. Across, a caption of 110, four states of 130 and four gaps of 10 make 670,
  // which starts at 12 and ends at 682 of 720. There is no room for a fifth state unless the sheet
  // gets wider. A further row of controls needs more height and a new golden picture.
  CheckSheet(SheetQml, QSize(720, 980), QStringLiteral("ControlSheet.png"));
}

// The icons are drawn in the theme's text colour, so the two halves show whether each one takes on
// the colour it is given. The three sizes show whether fine lines survive at 16 units. Adding,
// removing or renaming an icon file changes this picture, even when no code has changed.
TEST(ControlSheet, EveryIconAtThreeSizesInBothThemesMatchesTheGoldenPicture) {
  // The list of icons is read when the test runs, and the same QML text then serves both themes,
  // so the two halves show the same icons in the same cells. The size must match the root
  // Rectangle in IconSheetQml.
  CheckSheet(IconSheetQml(), QSize(480, 1010), QStringLiteral("IconSheet.png"));
}

}  // namespace
}  // namespace gr
