// A repeat button drawn as a 4-unit bar across its middle in its own
// background colour.
import QtQuick
import QtQuick.Templates as T

T.AbstractButton {
    id: control

    property color fillColor: "#00FFFFFF"

    focusPolicy: Qt.NoFocus
    autoRepeat: true

    contentItem: Item {
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 4
            color: control.fillColor
        }
    }
}
