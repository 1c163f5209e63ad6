// Every row of a list box: selected, a tinted band behind it and the
// selection's text colour; no change under the pointer.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.ItemDelegate {
    id: control

    property bool selected: highlighted
    property color ink: Theme.GrHot
    property color selectedInk: Theme.GrRowSelected

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(19, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 3
    rightPadding: 3
    topPadding: 0
    bottomPadding: 2
    font.family: Theme.PlatformFont
    font.pixelSize: 16

    background: Item {
        Rectangle {
            objectName: "sel"
            anchors.fill: parent
            radius: 6
            color: "#2E61B9D2"
            opacity: 0.7
            visible: control.selected
        }
    }

    contentItem: FmxLabel {
        objectName: "PART_ContentPresenter"
        text: control.text
        fontFamily: control.font.family
        fontSize: control.font.pixelSize
        color: control.selected ? control.selectedInk : control.ink
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
