// A row of the effect list, 25 units high: under the pointer its text
// lights up; selected, a tinted band and an accent mark at its left show.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.ItemDelegate {
    id: control

    property bool hot: hovered
    property bool selected: highlighted

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    height: 25
    leftPadding: 28
    rightPadding: 3
    bottomPadding: 2
    topPadding: 0
    hoverEnabled: true

    background: Item {
        Rectangle {
            objectName: "sel"
            anchors.fill: parent
            anchors.leftMargin: 25
            radius: 6
            color: "#2E61B9D2"
            opacity: 0.7
            visible: control.selected
        }
        Rectangle {
            objectName: "accent"
            x: 7
            anchors.verticalCenter: parent.verticalCenter
            width: 4
            height: 18
            radius: 2
            color: Theme.GrAccent
            visible: control.selected
        }
    }

    contentItem: FmxLabel {
        text: control.text
        fontFamily: Theme.PlatformFont
        fontSize: 16
        color: control.selected ? Theme.GrRowSelected : control.hot ? Theme.GrHover : Theme.GrText
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
