// A small tool button: the atlas frame "hot" under the pointer, "down" while
// pressed (and then only "down").
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.Button {
    id: control

    property bool hot: hovered

    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    padding: 0
    hoverEnabled: true

    background: Item {
        AtlasPart {
            objectName: "hot"
            anchors.fill: parent
            source: Qt.rect(108, 161, 30, 31)
            cap: 6
            visible: control.hot && !control.down
        }
        AtlasPart {
            objectName: "down"
            anchors.fill: parent
            source: Qt.rect(108, 199, 30, 31)
            cap: 6
            visible: control.down
        }
    }

    contentItem: FmxLabel {
        text: control.text
        color: Theme.GrText
        fontSize: 16
        horizontalAlignment: FmxText.AlignHCenter
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
