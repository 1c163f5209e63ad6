// The rotation window: the angle as a number and on a slider, steps to the
// left and right, the automatic angle and cropping, apply and cancel. It
// floats over the picture, which stays usable.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Rectangle {
    objectName: "RotationWindow"
    x: 300
    y: 150
    width: 380
    height: 248
    radius: 15
    color: Theme.GrFloat
    visible: false

    CardShadow { anchors.fill: parent; z: -1 }
    HoverHandler { cursorShape: Qt.SizeAllCursor }

    Item {
        anchors.fill: parent

        FmxLabel {
            x: 16; height: 44; fontSize: 15; fontWeight: 700; color: Theme.GrTitle
            text: "Rotation"; enabled: false
        }
        Rectangle { y: 44; width: 380; height: 1; color: Theme.GrWash }
        CloseCross { objectName: "RotationClose"; x: 346; y: 8 }
        FmxLabel { color: Theme.GrText; x: 24; y: 56; height: 24; fontSize: 14; text: "Angle (degrees)"; enabled: false }
        TextField {
            objectName: "RotationAngle"
            x: 266; y: 54; width: 90; height: 28
            font.pixelSize: 15
            horizontalAlignment: TextInput.AlignHCenter
            text: "0.00"
            NumberBox.minimum: -180
            NumberBox.maximum: 180
            NumberBox.increment: 0.1
            NumberBox.decimals: 2
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
        // The slider takes no pointer input itself: the tool reads the
        // pointer on its area and sets the slider.
        Rectangle {
            objectName: "RotationTrackArea"
            x: 24; y: 92; width: 332; height: 24
            color: "#00FFFFFF"
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            GrTrackBar {
                objectName: "RotationTrack"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                from: -1800
                to: 1800
                value: 0
                // Not hit-testable, so every pointer event goes to the area;
                // drawn as an enabled slider.
                enabled: false
                opacity: 1
            }
        }
        FmxLabel {
            x: 24; y: 122; height: 22; fontSize: 12; color: Theme.GrDim
            text: "Drag the handle around the circle"; enabled: false
        }
        CheckBox {
            objectName: "RotationCrop"; x: 24; y: 150; width: 180; height: 28; text: "Auto-crop"
        }
        GrGhostButton {
            objectName: "RotateLeft"; x: 262; y: 148; width: 44; height: 32; ink: Theme.GrText
            ToolTip.visible: hovered; ToolTip.delay: 600; ToolTip.text: "Rotate left"
            contentItem: Item {
                SvgIcon {
                    anchors.centerIn: parent; width: 20; height: 20
                    icon: "FineRotateLeftSvg"; foreground: parent.parent.shownInk
                }
            }
        }
        GrGhostButton {
            objectName: "RotateRight"; x: 312; y: 148; width: 44; height: 32; ink: Theme.GrText
            ToolTip.visible: hovered; ToolTip.delay: 600; ToolTip.text: "Rotate right"
            contentItem: Item {
                SvgIcon {
                    anchors.centerIn: parent; width: 20; height: 20
                    icon: "FineRotateRightSvg"; foreground: parent.parent.shownInk
                }
            }
        }
        GrGhostButton { objectName: "RotationAuto"; x: 24; y: 192; width: 100; height: 40; text: "Auto" }
        GrGhostButton { objectName: "RotationCancel"; x: 136; y: 192; width: 100; height: 40; text: "Cancel" }
        GrPrimaryButton { objectName: "RotationApply"; x: 244; y: 192; width: 112; height: 40; text: "Apply" }
    }
}
