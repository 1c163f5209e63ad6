// A round button of the quick-start tour's card: a disc in its background
// colour (the hover colour under the pointer) with a tinted line icon inset
// by a quarter of its size. It takes the press; a left release inside it
// clicks.
import QtQuick
import Grisaillerie

Rectangle {
    id: button

    property real diameter: 38
    property color normalColor: "transparent"
    property color hoverColor: "transparent"
    readonly property alias glyph: icon
    signal clicked()

    width: diameter
    height: diameter
    radius: diameter / 2
    color: area.containsMouse ? hoverColor : normalColor

    QuickStartGlyph {
        id: icon
        anchors.fill: parent
        anchors.margins: 0.24 * button.diameter
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
