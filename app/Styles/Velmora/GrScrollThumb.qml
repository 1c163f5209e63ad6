// The thumb of a scroll bar: a slim rounded bar, brighter under the pointer.
// A horizontal bar's thumb lies with its margins turned.
import QtQuick
import Grisaillerie

Item {
    id: thumb

    property bool hot: hover.hovered
    property bool horizontal: false

    Rectangle {
        objectName: "bar"
        anchors.fill: parent
        anchors.leftMargin: thumb.horizontal ? 2 : 1
        anchors.rightMargin: thumb.horizontal ? 2 : 1
        anchors.topMargin: thumb.horizontal ? 1 : 2
        anchors.bottomMargin: thumb.horizontal ? 1 : 2
        radius: 3
        color: thumb.hot ? Theme.GrScrollThumbHot : Theme.GrScrollThumb
        opacity: thumb.hot ? 1 : 0.92
    }

    HoverHandler { id: hover }
}
