// A button of the title bar, 39 x 39: invisible but taking the pointer over
// its whole area, grey under the pointer, red for the close button
// (styleClass "close").
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.Button {
    id: control

    property bool hot: hovered
    property string styleClass: ""
    property real radius: 0

    width: 39
    height: 39
    padding: 0
    hoverEnabled: true

    background: Rectangle {
        radius: control.radius
        color: !control.hot ? "#01FF0303" : control.styleClass === "close" ? "#FFFF0303" : Theme.GrWindowHot
    }

    contentItem: FmxLabel {
        text: control.text
        color: control.hot ? "#FFFFFFFF" : Theme.GrText
        fontSize: 16
        horizontalAlignment: FmxText.AlignHCenter
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
