// One row of the main menu: icon, label and shortcut text on a 353 x 28
// canvas that takes the pointer over its whole width. The keyboard never
// focuses a row; the window code highlights it.
import QtQuick
import Grisaillerie

MenuRowButton {
    id: row

    property string iconName: ""
    property real iconSize: 20
    property real iconLeft: 20
    property string label: ""
    property string shortcut: ""
    property real shortcutX: 280
    readonly property alias labelItem: labelText
    signal entered()

    width: 353
    height: 28
    focusPolicy: Qt.NoFocus
    onHoveredChanged: if (hovered) entered()

    contentItem: Rectangle {
        width: 353
        height: 28
        color: "#00FFFFFF"

        SvgIcon {
            x: row.iconLeft
            y: 4
            width: row.iconSize
            height: row.iconSize
            icon: row.iconName
            foreground: row.foreground
        }
        FmxLabel {
            id: labelText
            objectName: "MenuRowLabel"
            x: 62
            y: 1
            height: 22
            width: row.shortcut !== "" ? row.shortcutX - 68 : implicitWidth
            text: row.label
            fontSize: 16
            color: row.foreground
            property string tag: row.label
        }
        FmxLabel {
            x: row.shortcutX
            y: 5
            height: 17
            text: row.shortcut
            fontSize: 16
            color: row.foreground
        }
    }
}
