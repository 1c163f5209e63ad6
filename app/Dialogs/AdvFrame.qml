// The frame of an in-window dialog: the rounded face over its shadow, and on
// the content canvas the title, the line under it and the close cross. The
// dialog sizes it, moves it by shiftX/shiftY from its centred place and
// places the content.
import QtQuick
import Grisaillerie

Item {
    id: frame
    objectName: "Frame"
    property string title
    property real shiftX: 0
    property real shiftY: 0

    // Centred on whole units, so that text and edges stay crisp.
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    transform: Translate { x: frame.shiftX; y: frame.shiftY }

    DialogFace {
        objectName: "FrameFace"
        anchors.fill: parent
        radius: 15
        face: Theme.GrFloat
    }

    Item {
        objectName: "Body"
        width: frame.width
        height: frame.height

        FmxLabel {
            objectName: "AdvTitle"
            x: 16
            y: 0
            width: frame.width - 60
            height: 44
            text: frame.title
            fontSize: 15
            fontWeight: 700
            fontFamily: Theme.PlatformFont
            color: Theme.GrTitle
        }

        Rectangle {
            x: 0
            y: 44
            width: frame.width
            height: 1
            color: "#FFFFFFFF"
            opacity: 0.1
        }

        Rectangle {
            objectName: "AdvClose"
            property string styleClass: "closex"
            x: frame.width - 34
            y: 8
            width: 26
            height: 26
            radius: 6
            color: crossHover.hovered ? "#FFFF0000" : "#00FFFFFF"

            FmxLabel {
                anchors.fill: parent
                text: "×"
                fontFamily: "Inter"
                fontSize: 18
                horizontalAlignment: FmxText.AlignHCenter
                color: crossHover.hovered ? "#FFFFFFFF" : Theme.GrHot
            }

            HoverHandler {
                id: crossHover
                cursorShape: Qt.PointingHandCursor
            }
        }
    }
}
