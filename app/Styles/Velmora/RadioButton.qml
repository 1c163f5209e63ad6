// Every radio button: the atlas circles in the dark theme, a white circle
// with a blue dot in the light theme.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.RadioButton {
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
            width: 18; height: 18
            visible: Theme.GrDark
            AtlasPart { objectName: "off"; anchors.fill: parent; source: Qt.rect(48, 118, 18, 18) }
            AtlasPart { objectName: "hot"; anchors.fill: parent; source: Qt.rect(48, 138, 18, 18); visible: control.hot }
            AtlasPart { objectName: "on"; anchors.fill: parent; source: Qt.rect(71, 138, 18, 18); visible: control.checked }
        }
        Rectangle {
            anchors.centerIn: parent
            width: 16; height: 16
            visible: Theme.GrLight
            radius: 8
            color: "#FFFFFFFF"
            border.color: "#FF9AA7B8"
            border.width: 1.5
            Rectangle {
                objectName: "dot"
                anchors.centerIn: parent
                width: 8; height: 8; radius: 4
                color: "#FF2A7FB0"
                visible: control.checked
            }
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
