// The combine window on its shade: a large preview of the source blended
// with the result, the blend amount and the blend mode.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Shade {
    objectName: "CombineShade"
    // The shade is one tab stop for the keyboard.
    activeFocusOnTab: true

    Item {
        anchors.centerIn: parent
        width: 1200
        height: 816

        CardShadow { anchors.fill: parent; radius: 15 }
        Rectangle { anchors.fill: parent; radius: 15; color: Theme.GrPanel }
        Item {
            anchors.fill: parent

            FmxLabel {
                x: 30; y: 10; width: 1130; height: 17; fontSize: 16; color: Theme.GrHot
                horizontalAlignment: FmxText.AlignHCenter; text: "Combine images"; enabled: false
            }
            Item {
                x: 30; y: 40; width: 1138; height: 600
                CardShadow { anchors.fill: parent; radius: 0 }
                PaintBox {
                    objectName: "CombinePreview"
                    anchors.fill: parent
                    HoverHandler { cursorShape: Qt.SizeAllCursor }
                }
            }
            Item {
                x: 344; y: 675; width: 513; height: 110
                FmxShadow {
                    anchors.fill: parent
                    radius: 15
                    distance: 4
                    softness: 0.4
                    shadowOpacity: 0.35
                }
                Rectangle { anchors.fill: parent; radius: 15; color: Theme.GrCard }
                Item {
                    anchors.fill: parent
                    FmxLabel { x: 30; y: 16; width: 150; height: 17; fontSize: 16; color: Theme.GrHot; text: "Blend amount" }
                    FmxLabel {
                        objectName: "CombineLabel"
                        x: 185; y: 18; width: 45; height: 17; fontSize: 16; color: Theme.GrHot
                        horizontalAlignment: FmxText.AlignRight
                    }
                    GrTrackBar { objectName: "CombineAmount"; x: 30; y: 45; width: 200 }
                    FmxLabel { x: 280; y: 16; width: 220; height: 17; fontSize: 16; color: Theme.GrHot; text: "Blend mode" }
                    ComboBox {
                        objectName: "CombineMode_"
                        x: 280; y: 45; width: 200; height: 22
                        model: ["Normal", "Multiply", "Darken", "Lighten"]
                        currentIndex: -1
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                    }
                }
            }
            GrGhostButton { objectName: "CombineCancel"; x: 959; y: 675; width: 137; height: 37; text: "Cancel" }
            GrPrimaryButton { objectName: "CombineApply"; x: 960; y: 728; width: 136; height: 57; text: "Apply" }
        }
    }
}
