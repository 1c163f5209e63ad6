// The frame window on its shade: the frame thumbnails, the margin colour
// with its pop-up and pipette, margin size and inner shadow, a preview,
// loading a frame of one's own and the brushstrokes frame.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Shade {
    objectName: "FrameShade"

    CardShadow { anchors.fill: card; radius: 15 }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: 753
        height: 529
        radius: 15
        color: Theme.GrPanel

        Item {
            anchors.fill: parent

            CloseCross { objectName: "FrameClose"; x: 715; y: 12 }
            ClassLabel {
                styleClass: "seg"; x: 40; y: 20; width: 410; height: 17; fontSize: 14
                horizontalAlignment: FmxText.AlignHCenter; text: "Click on your chosen frame"; enabled: false
            }
            Rectangle {
                x: 40; y: 60; width: 410; height: 260; radius: 15
                color: Theme.GrChooser
                clip: true
                GrScrollBox {
                    anchors.fill: parent
                    Flow { objectName: "FrameThumbs"; width: parent.width }
                }
            }
            ClassLabel {
                styleClass: "seg"; x: 43; y: 343; width: 145; height: 17; fontSize: 14
                text: "margin color"; enabled: false
            }
            Rectangle {
                objectName: "FrameColourBox"
                x: 42; y: 368; width: 110; height: 22
                color: "#00FFFFFF"
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                AtlasPart { anchors.fill: parent; source: Qt.rect(253, 79, 40, 26); cap: 5 }
                Rectangle {
                    objectName: "FrameColour"
                    anchors.fill: parent
                    anchors.leftMargin: 5; anchors.topMargin: 5; anchors.rightMargin: 22; anchors.bottomMargin: 5
                    border.color: "#FF000000"
                    border.width: 1
                    color: "#FFFFFFFF"
                }
                Item {
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    anchors.topMargin: 2; anchors.rightMargin: 2; anchors.bottomMargin: 2
                    width: 18
                    AtlasPart { anchors.fill: parent; source: Qt.rect(151, 244, 11, 16); center: true }
                }
            }
            PipetteButton { objectName: "FramePipette"; x: 158; y: 367; width: 24; height: 24; framed: true }
            ClassLabel {
                styleClass: "seg"; x: 195; y: 343; width: 130; height: 17; fontSize: 14
                text: "margin size"; enabled: false
            }
            TextField {
                objectName: "FrameMargin"
                x: 195; y: 368; width: 78; height: 22
                leftPadding: 4; topPadding: 2; rightPadding: 4; bottomPadding: 2
                NumberBox.maximum: 2500
            }
            ClassLabel {
                styleClass: "seg"; x: 335; y: 343; width: 115; height: 17; fontSize: 14
                text: "inner shadow"; enabled: false
            }
            GrTrackBar { objectName: "FrameShadow"; x: 335; y: 369; width: 115 }
            Rectangle {
                x: 498; y: 84; width: 210; height: 210; radius: 15
                color: "#FFD3D3D3"
                border.color: "#FF000000"
                border.width: 1
                PaintBox { objectName: "FramePreview"; anchors.centerIn: parent; width: 200; height: 200 }
            }
            GrGhostButton { objectName: "FrameCancel"; x: 498; y: 350; width: 210; height: 40; text: "Cancel" }
            GrButton { objectName: "FrameLoad"; x: 40; y: 405; width: 410; height: 40; text: "Load custom frame" }
            GrButton { objectName: "FrameStrokes"; x: 40; y: 461; width: 410; height: 40; text: "Apply brushstrokes frame" }
            GrPrimaryButton { objectName: "FrameApply"; x: 498; y: 405; width: 210; height: 96; text: "Apply frame" }
            Rectangle {
                objectName: "FrameColourRect"
                x: 42; y: 390; width: 257; height: 158; radius: 3
                z: 1
                color: Theme.GrPopup
                border.color: "#FF2F4F74"
                border.width: 1
                visible: false
                Item {
                    anchors.fill: parent
                    ColorPanel { objectName: "FrameColourPanel"; x: 4; y: 4; width: 156; height: 150 }
                    TextField { objectName: "FrameColourHex"; x: 163; y: 19; width: 87; height: 22 }
                    Rectangle { objectName: "FrameColourShown"; x: 181; y: 64; width: 50; height: 50 }
                }
            }
        }
    }
}
