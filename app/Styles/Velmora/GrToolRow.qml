// A row of a tool list: a card of 225 x 36 whose text lights up under the
// pointer.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.Button {
    id: control

    property bool hot: hovered

    width: 225
    height: 36
    padding: 0
    hoverEnabled: true

    background: Rectangle {
        radius: 15
        color: Theme.GrCard
    }

    contentItem: FmxLabel {
        text: control.text
        color: control.hot ? Theme.GrHover : Theme.GrText
        fontSize: 16
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
