// The brush panel: size, softness and opacity of the brush, the smart
// eraser and magic-wand switches, and the wand's rows, shown while the wand
// is on (the panel is then 354 high instead of 222). It floats over the
// picture, which can be painted on while it is open.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Rectangle {
    objectName: "BrushPanel"
    width: 300
    height: 222
    color: "#00FFFFFF"
    visible: false

    // The pointer came over the panel (it is then shown fully opaque).
    signal entered()

    HoverHandler {
        cursorShape: Qt.SizeAllCursor
        onHoveredChanged: if (hovered) parent.entered()
    }

    Item {
        anchors.fill: parent

        FmxShadow {
            anchors.fill: parent
            radius: 15
            distance: 3
            softness: 0.3
            shadowOpacity: 0.6
        }
        Rectangle {
            anchors.fill: parent
            radius: 15
            color: Theme.GrCard
        }
        Item {
            anchors.fill: parent

            CloseCross { objectName: "BrushClose"; x: 268; y: 8 }
            FmxLabel {
                x: 16; y: 12; width: 215; height: 17; fontSize: 16; color: Theme.GrHot
                text: "Size"; enabled: false
            }
            GrTrackBar { objectName: "BrushSize"; x: 16; y: 34; width: 265; height: 21; from: 0; to: 500; value: 100 }
            FmxLabel {
                objectName: "BrushSoftnessLabel"
                x: 16; y: 58; width: 215; height: 17; fontSize: 16; color: Theme.GrHot
                text: "Softness"; enabled: false
            }
            GrTrackBar { objectName: "BrushSoftness"; x: 16; y: 80; width: 265; height: 21; value: 50 }
            FmxLabel {
                objectName: "BrushOpacityLabel"
                x: 16; y: 104; width: 215; height: 17; fontSize: 16; color: Theme.GrHot
                text: "Opacity"; enabled: false
            }
            GrTrackBar { objectName: "BrushOpacity"; x: 16; y: 126; width: 265; height: 21; value: 100 }
            FmxLabel {
                x: 16; y: 154; width: 215; height: 22; fontSize: 16; color: Theme.GrHot
                text: "Smart eraser"; enabled: false
            }
            OnOffSwitch { objectName: "EraserSwitch"; x: 243; y: 158 }
            FmxLabel {
                x: 16; y: 186; width: 215; height: 22; fontSize: 16; color: Theme.GrHot
                text: "Smart select"; enabled: false
            }
            OnOffSwitch { objectName: "WandSwitch"; x: 243; y: 190 }

            Item {
                objectName: "WandRows"
                y: 218
                visible: false

                FmxLabel {
                    x: 16; width: 215; height: 17; fontSize: 16; color: Theme.GrHot
                    text: "Tolerance"; enabled: false
                }
                GrTrackBar { objectName: "WandTolerance"; x: 16; y: 22; width: 265; height: 21; value: 15 }
                GrButton { objectName: "WandInvert"; x: 16; y: 52; width: 130; height: 32; text: "Invert selection" }
                GrGhostButton { objectName: "WandCancel"; x: 151; y: 52; width: 130; height: 32; text: "Cancel" }
                GrPrimaryButton {
                    objectName: "WandApply"; x: 16; y: 90; width: 130; height: 32; text: "Apply effect"
                    font.bold: true
                }
                GrButton { objectName: "WandDelete"; x: 151; y: 90; width: 130; height: 32; text: "Delete" }
            }
        }
    }
}
