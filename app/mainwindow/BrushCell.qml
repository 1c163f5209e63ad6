// One card of the brush picker: the tip drawn by its painter, dimmed while
// unchecked, and a check box at its top left; pressing the card toggles it.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Item {
    id: card
    width: 108
    height: 108
    property alias checked: box.checked

    Rectangle {
        width: 100; height: 100; radius: 8
        color: "#FF2A3648"
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: box.checked = !box.checked
        }
        PaintBox {
            objectName: "BrushPaint"
            anchors.fill: parent
            anchors.margins: 8
            enabled: false
            opacity: box.checked ? 1 : 0.35
        }
        CheckBox {
            id: box
            objectName: "BrushCheck"
            x: 4; y: 4; width: 22; height: 22
            checked: true
        }
    }
}
