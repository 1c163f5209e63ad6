// Every check box: in the dark theme the atlas glyphs (box, box under the
// pointer, box with a tick), in the light theme a white box with a blue tick.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.CheckBox {
    id: control

    property bool hot: hovered

    implicitWidth: implicitIndicatorWidth + implicitContentWidth + spacing
    implicitHeight: Math.max(implicitIndicatorHeight, implicitContentHeight, 18)
    padding: 0
    spacing: 3
    leftPadding: 18 + spacing
    hoverEnabled: true
    font.family: Theme.PlatformFont
    font.pixelSize: 12
    opacity: enabled ? 1 : 0.6

    indicator: Item {
        implicitWidth: 18
        implicitHeight: 18
        y: (control.height - height) / 2
        Item {
            anchors.centerIn: parent
            width: 16; height: 16
            visible: Theme.GrDark
            AtlasPart { objectName: "off"; anchors.fill: parent; source: Qt.rect(5, 119, 16, 16) }
            AtlasPart { objectName: "hot"; anchors.fill: parent; source: Qt.rect(5, 139, 16, 16); visible: control.hot }
            AtlasPart { objectName: "on"; anchors.fill: parent; source: Qt.rect(26, 139, 16, 16); visible: control.checked }
        }
        Rectangle {
            anchors.centerIn: parent
            width: 16; height: 16
            visible: Theme.GrLight
            radius: 3
            color: "#FFFFFFFF"
            border.color: "#FF9AA7B8"
            border.width: 1.5
            CheckMark { objectName: "tick"; anchors.centerIn: parent; visible: control.checked }
        }
    }

    contentItem: FmxLabel {
        text: control.text
        fontFamily: control.font.family
        fontSize: control.font.pixelSize
        color: Theme.GrHot
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
