// The resize window on its shade: the new width and height in pixels or
// percent, the method used to enlarge, the aspect-ratio lock, and the
// progress of a long enlargement.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Shade {
    objectName: "ResizeShade"

    Rectangle {
        objectName: "ResizeWindow"
        anchors.centerIn: parent
        width: 342
        height: 219
        radius: 15
        color: Theme.GrPanel
        border.color: "#FF000000"
        border.width: 1

        Item {
            anchors.fill: parent

            CloseCross { objectName: "ResizeClose"; x: 308; y: 8 }
            ClassLabel { styleClass: "seg"; x: 45; y: 29; height: 17; color: Theme.GrHot; text: "Width" }
            ClassLabel { styleClass: "seg"; x: 45; y: 59; height: 17; color: Theme.GrHot; text: "Height" }
            TextField {
                objectName: "ResizeW"
                x: 112; y: 29; width: 100; height: 22
                leftPadding: 4; topPadding: 0; rightPadding: 4; bottomPadding: 0
                NumberBox.maximum: 20000
                KeyNavigation.tab: resizePW
            }
            TextField {
                id: resizeH
                objectName: "ResizeH"
                x: 112; y: 54; width: 100; height: 22
                leftPadding: 4; topPadding: 0; rightPadding: 4; bottomPadding: 0
                NumberBox.maximum: 20000
                KeyNavigation.tab: resizePH
            }
            TextField {
                id: resizePW
                objectName: "ResizePW"
                x: 212; y: 29; width: 50; height: 22
                leftPadding: 4; topPadding: 0; rightPadding: 15; bottomPadding: 0
                NumberBox.maximum: 1000
                KeyNavigation.tab: resizeH
            }
            TextField {
                id: resizePH
                objectName: "ResizePH"
                x: 212; y: 54; width: 50; height: 22
                leftPadding: 4; topPadding: 0; rightPadding: 15; bottomPadding: 0
                NumberBox.maximum: 1000
                KeyNavigation.tab: resizeMethod
            }
            ClassLabel {
                styleClass: "seg"; x: 247; y: 29; width: 15; height: 22; color: Theme.GrHot; text: "%"
                enabled: false
            }
            ClassLabel {
                styleClass: "seg"; x: 247; y: 54; width: 15; height: 22; color: Theme.GrHot; text: "%"
                enabled: false
            }
            ClassLabel { styleClass: "seg"; x: 45; y: 94; height: 17; color: Theme.GrHot; text: "Enlarge" }
            ComboBox {
                id: resizeMethod
                objectName: "ResizeMethod"
                x: 112; y: 90; width: 185; height: 24
                leftPadding: 6
                KeyNavigation.tab: resizeLock
                ToolTip.visible: hovered; ToolTip.delay: 600
                ToolTip.text: "Smooth: soft, fast. Sharp: crisper edges, slower. Best: the cleanest outlines, slowest; needs a free add-on."
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
            CheckBox {
                id: resizeLock
                objectName: "ResizeLock"
                x: 45; y: 124
                checked: true
                text: "Lock Aspect Ratio"
                KeyNavigation.tab: resizeCancel
            }
            ClassLabel {
                objectName: "ResizeProgress"
                styleClass: "seg"; x: 45; y: 124; height: 17; color: Theme.GrHot; visible: false
            }
            Rectangle {
                objectName: "ResizeTrack"
                x: 45; y: 147; width: 252; height: 8; radius: 4
                color: Theme.GrSwitchOff
                enabled: false
                visible: false
                Rectangle {
                    objectName: "ResizeFill"
                    anchors.left: parent.left
                    width: 0; height: 8; radius: 4
                    color: Theme.GrHot
                }
            }
            GrGhostButton {
                id: resizeCancel
                objectName: "ResizeCancel"; x: 63; y: 162; width: 90; height: 37; text: "Cancel"
                KeyNavigation.tab: resizeOk
            }
            GrPrimaryButton { id: resizeOk; objectName: "ResizeOk"; x: 177; y: 162; width: 120; height: 37; text: "OK" }
        }
    }
}
