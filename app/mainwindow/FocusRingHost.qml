// The canvas of the keyboard focus ring: over every overlay but the message
// panel, never taking the pointer. The window code moves and shows the ring.
import QtQuick

Item {
    anchors.fill: parent
    enabled: false
    z: 60

    Rectangle {
        objectName: "FocusRing"
        color: "transparent"
        border.color: "#FF3B9AE1"
        border.width: 2
        radius: 15
        visible: false
    }
}
