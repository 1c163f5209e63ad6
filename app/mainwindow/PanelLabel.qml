// A label of the parameter card that takes the pointer: presses, double
// clicks and a right-button release are reported to the window code, and
// the pointer's coming and going too.
import QtQuick
import Grisaillerie

ClassLabel {
    id: label

    property int cursor: Qt.ArrowCursor
    readonly property bool hovered: hover.hovered
    property string toolTip: ""
    signal leftPressed()
    signal doubleClicked()
    signal rightReleased()

    HoverHandler { id: hover; cursorShape: label.cursor }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onPressedChanged: if (pressed) label.leftPressed()
        onDoubleTapped: label.doubleClicked()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: label.rightReleased()
    }
}
