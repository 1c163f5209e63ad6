// A list in a frame, scrolling vertically in the scroll box; styleClass
// "bare" drops the frame.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.Control {
    id: control

    property string styleClass: ""
    property alias model: items.model
    property alias delegate: items.delegate
    property alias currentIndex: items.currentIndex
    readonly property alias list: items

    AtlasPart {
        objectName: "back"
        anchors.fill: parent
        source: Qt.rect(317, 3, 82, 52)
        cap: 10
        visible: control.styleClass !== "bare"
    }

    GrScrollBox {
        objectName: "PART_ScrollViewer"
        anchors.fill: parent
        anchors.margins: 2

        ListView {
            id: items
            objectName: "PART_ItemsPresenter"
            clip: true
            delegate: ItemDelegate {
                required property var modelData
                required property int index
                width: items.width
                text: modelData
                selected: ListView.isCurrentItem
                onClicked: items.currentIndex = index
            }
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
