// The effect list: its rows one under the other, no frame and no scrolling
// of its own; as tall as its rows.
import QtQuick

ListView {
    id: list

    interactive: false
    implicitHeight: contentHeight
    height: contentHeight
    objectName: "PART_ItemsPresenter"
    delegate: GrEffectItem {
        required property var modelData
        required property int index
        width: list.width
        text: modelData
        selected: ListView.isCurrentItem
        onClicked: list.currentIndex = index
    }
}
