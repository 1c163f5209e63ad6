// The card of the quick-start tour: icon, title, text, step counter and the
// round Close, Back and Next buttons on a 330-wide rounded card with a soft
// shadow "3 3 18 0 #8C000000". The tour places the texts and buttons for
// each step and moves the card.
import QtQuick
import Grisaillerie

Item {
    id: card
    objectName: "Card"
    width: 330
    height: 130

    // The shadow as widening translucent rims, moved down and right.
    Repeater {
        model: 9
        Rectangle {
            required property int index
            readonly property real spread: 9 - index
            x: 3 - spread
            y: 3 - spread
            width: card.width + 2 * spread
            height: card.height + 2 * spread
            radius: 16 + spread
            color: Qt.rgba(0, 0, 0, 0.55 / 9)
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 16
        border.width: 1
        color: Theme.GrCard
        border.color: Theme.GrMenuBorder

        QuickStartGlyph {
            objectName: "TourIcon"
            x: 20
            y: 20
            width: 40
            height: 40
        }
        FmxText {
            objectName: "TourTitle"
            x: 74
            y: 18
            width: 212
            fontSize: 18
            fontWeight: 700
            fontFamily: Theme.PlatformFont
            wrapMode: FmxText.WordWrap
            color: Theme.GrText
        }
        Text {
            objectName: "TourText"
            x: 74
            y: 48
            width: 236
            font.pixelSize: 14
            font.family: Theme.PlatformFont
            wrapMode: Text.WordWrap
            color: Theme.GrMenuTitle
        }
        Text {
            objectName: "TourCounter"
            x: 22
            width: 80
            font.pixelSize: 12
            font.family: Theme.PlatformFont
            color: Theme.GrMenuTitle
        }
        QuickStartButton {
            objectName: "TourClose"
            x: 292
            y: 10
            diameter: 28
            hoverColor: "#3056B9DE"
        }
        QuickStartButton {
            objectName: "TourBack"
            diameter: 38
            hoverColor: "#3056B9DE"
        }
        QuickStartButton {
            objectName: "TourNext"
            diameter: 38
            normalColor: "#FF56B9DE"
            hoverColor: "#FF6FCBEB"
        }
    }
}
