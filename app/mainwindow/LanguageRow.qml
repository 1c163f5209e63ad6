// A row of the language list: its text in the menu's hot colour while
// selected or under the pointer.
import QtQuick
import Grisaillerie

Rectangle {
    property bool selected: false
    readonly property color textColour: selected || hover.hovered ? Theme.GrMenuHot : Theme.GrText

    color: "transparent"

    HoverHandler { id: hover }
}
