// The box shadow "4 4 16 0 #99000000" of a centred card: a soft dark shape
// offset down and right, drawn as a few widening translucent rims.
import QtQuick

Item {
    id: shadow
    property real radius: 15

    Repeater {
        model: 8
        Rectangle {
            required property int index
            readonly property real spread: 8 - index
            x: 4 - spread
            y: 4 - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            color: Qt.rgba(0, 0, 0, 0.6 / 8)
        }
    }
}
