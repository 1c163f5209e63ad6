// A row of the language list: its text in the menu's hot colour while
// selected or under the pointer.
import QtQuick
import Grisaillerie

Rectangle {
    property bool selected: false
    readonly property color textColour: selected || hover.hovered ? Theme.GrMenuHot : Theme.GrText

    property string nativeName: ""

    color: "#00FFFFFF"

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: parent.nativeName
        font.pixelSize: 16
        color: parent.textColour
    }

    HoverHandler { id: hover }
}
