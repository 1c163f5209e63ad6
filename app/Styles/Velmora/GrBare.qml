// A button that is only its content; the text lights up under the pointer.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.Button {
    id: control

    property bool hot: hovered

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 0
    hoverEnabled: true

    background: Rectangle { color: "#00FFFFFF" }

    contentItem: FmxLabel {
        text: control.text
        color: control.hot ? Theme.GrHover : Theme.GrText
        fontSize: 16
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
