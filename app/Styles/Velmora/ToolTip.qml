// Every tool tip: dark text on a near-white card with a soft shadow, the
// same in both themes.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.ToolTip {
    id: control

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 3
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    // Room for the shadow beside the card.
    leftInset: 3
    rightInset: 6
    bottomInset: 6
    leftPadding: 3 + 5
    topPadding: 1
    rightPadding: 6 + 6
    bottomPadding: 6 + 2
    font.family: Theme.PlatformFont
    font.pixelSize: 12

    contentItem: FmxText {
        text: control.text
        fontFamily: control.font.family
        fontSize: 12
        color: "#FF575757"
    }

    background: Item {
        // The shadow: 1 right, 2 down, blurred over 4 units.
        Repeater {
            model: 4
            Rectangle {
                required property int index
                x: 1 - index; y: 2 - index
                width: parent.width + 2 * index; height: parent.height + 2 * index
                radius: 3 + index
                color: Qt.rgba(0, 0, 0, 0.3137 / 4 * (1 - index / 4))
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 3
            color: "#FFF9F9F9"
            border.color: "#FFE5E5E5"
            border.width: 1
        }
    }
}
