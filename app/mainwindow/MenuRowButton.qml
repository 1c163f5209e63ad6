// A row of the main menu: its text in the menu's hot colour while selected
// by the keyboard or under the pointer.
import QtQuick
import Grisaillerie
import Velmora

GrBare {
    id: row

    property bool selected: false
    readonly property color foreground: selected || hovered ? Theme.GrMenuHot : Theme.GrText

    hoverEnabled: true
}
