// The close cross of a pop-up: a 26 x 26 box with the "×", red with a white
// cross under the pointer.
import QtQuick
import Grisaillerie

Rectangle {
    id: cross

    signal clicked()
    readonly property bool hot: hover.hovered

    width: 26
    height: 26
    radius: 6
    color: hot ? "#FFFF0000" : "#00FFFFFF"

    FmxLabel {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: 26
        text: "×"
        fontFamily: "Inter"
        fontSize: 18
        horizontalAlignment: FmxText.AlignHCenter
        color: cross.hot ? "#FFFFFFFF" : Theme.GrHot
        enabled: false
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: cross.clicked() }
}
