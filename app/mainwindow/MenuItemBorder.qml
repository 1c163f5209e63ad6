// A row of a pop-up menu: transparent but taking the pointer, the border
// colour under it.
import QtQuick
import Grisaillerie

Rectangle {
    readonly property bool hot: hover.hovered

    color: hot ? Theme.GrBorder : "#00FFFFFF"

    HoverHandler { id: hover }
}
