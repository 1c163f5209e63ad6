// A row of a combo box's drop-down, 24 units high: highlighted when selected
// or under the pointer.
import QtQuick
import Grisaillerie

ItemDelegate {
    id: control

    property bool hot: hovered

    height: 24
    hoverEnabled: true
    ink: Theme.GrText
    selected: highlighted || hot
    opacity: enabled ? 1 : 0.5
}
