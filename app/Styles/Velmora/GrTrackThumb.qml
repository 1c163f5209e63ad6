// The thumb of a track bar: an accent dot of 17 units with a white ring,
// lighter under the pointer.
import QtQuick
import Grisaillerie

Item {
    id: thumb

    property bool hot: hover.hovered

    implicitWidth: 21
    implicitHeight: 21

    // The ring lies across the dot's edge: the dot is 17 wide at the middle
    // of its 2.5-unit line.
    Rectangle {
        objectName: "dot"
        anchors.centerIn: parent
        width: 19.5
        height: 19.5
        radius: width / 2
        color: thumb.hot ? "#FF85CEE0" : Theme.GrAccent
        border.color: "#FFFFFFFF"
        border.width: 2.5
        Behavior on color { ColorAnimation { duration: 150 } }
    }

    HoverHandler { id: hover }
}
