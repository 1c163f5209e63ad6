// The floating window of the shape contours' colour: a colour panel and a
// pipette under a title band; it can be dragged by its body.
import QtQuick
import Grisaillerie

Rectangle {
    objectName: "ContourColorWindow"
    width: 170
    height: 200
    radius: 15
    color: Theme.GrFloat
    visible: false

    CardShadow {
        anchors.fill: parent
        z: -1
    }
    HoverHandler { cursorShape: Qt.SizeAllCursor }

    Item {
        anchors.fill: parent

        Rectangle {
            width: 170
            height: 40
            radius: 15
            color: "#FFC8E1FF"
            opacity: 0.35
            enabled: false
            // Only the top corners are rounded.
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 15; color: parent.color }
        }
        Rectangle {
            id: close
            objectName: "ContourClose"
            x: 136
            y: 8
            width: 26
            height: 26
            radius: 6
            color: hover.hovered ? "#FFFF0000" : "#00FFFFFF"
            signal pressed()
            HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
            TapHandler { onPressedChanged: if (pressed) close.pressed() }
            SvgIcon {
                anchors.centerIn: parent
                width: 18
                height: 18
                icon: "CloseButton"
                foreground: hover.hovered ? "#FFFFFFFF" : Theme.GrHot
                enabled: false
            }
        }
        PipetteButton {
            objectName: "ContourPipette"
            x: 106
            y: 8
            width: 26
            height: 26
            foreground: Theme.GrHot
        }
        ColorPanel {
            objectName: "ContourColorPanel"
            x: 12
            y: 40
            width: 153
            height: 161
            HoverHandler { cursorShape: Qt.ArrowCursor }
        }
    }
}
