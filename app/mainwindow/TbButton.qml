// A main-bar button: 40 x 40 at top 7, dimmed while disabled, its icon in
// the text colour and in the hover colour under the pointer (red for the quit
// button; the coffee cup keeps the text colour). The icon, when named, sits
// centred at 20 x 20; anything else given as content is placed on the
// button's own canvas.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

GrSpeedButton {
    id: button

    property string iconName: ""
    property string toolTip: ""
    property bool quit: false
    property bool keepsColour: false
    readonly property color foreground: !hot || keepsColour ? Theme.GrText : quit ? "#FFFF0000" : Theme.GrHover
    default property alias canvasData: canvas.data

    width: 40
    height: 40
    y: 7
    opacity: enabled ? 1 : 0.6

    ToolTip.visible: hovered && toolTip !== ""
    ToolTip.delay: 600
    ToolTip.text: toolTip

    contentItem: Item {
        id: canvas
        SvgIcon {
            visible: button.iconName !== ""
            anchors.centerIn: parent
            width: 20
            height: 20
            icon: button.iconName
            foreground: button.foreground
        }
    }
}
