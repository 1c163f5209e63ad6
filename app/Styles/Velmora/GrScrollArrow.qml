// A line button at an end of a scroll bar: 16 units long, its chevron
// centred and free to reach beyond the slim bar.
import QtQuick
import QtQuick.Templates as T

T.AbstractButton {
    id: control

    focusPolicy: Qt.NoFocus
    autoRepeat: true
    implicitHeight: 16
    clip: false
    background: Item {}
}
