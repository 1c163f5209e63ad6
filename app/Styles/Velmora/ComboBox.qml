// Every combo box: the entry-field frame, brighter under the pointer, while
// open or focused; the chevron pair at the right; a drop-down at least as
// wide as the box and at most 244 units high.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.ComboBox {
    id: control

    property bool hot: hovered || popup.visible || activeFocus
    property real maxDropDownHeight: 244

    implicitWidth: 120
    implicitHeight: Math.max(22, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 5
    rightPadding: 20
    bottomPadding: 2
    topPadding: 0
    hoverEnabled: true
    font.family: Theme.PlatformFont
    font.pixelSize: 16
    opacity: enabled ? 1 : 0.6

    delegate: ComboBoxItem {
        required property var modelData
        required property int index
        width: ListView.view ? ListView.view.width : control.width
        text: control.textRole ? (Array.isArray(control.model) ? modelData[control.textRole] : model[control.textRole]) : modelData
        highlighted: control.highlightedIndex === index
    }

    background: Item {
        AtlasPart { objectName: "idle"; anchors.fill: parent; source: Qt.rect(253, 79, 40, 26); cap: 5 }
        AtlasPart { objectName: "hot"; anchors.fill: parent; source: Qt.rect(253, 109, 40, 26); cap: 5; visible: control.hot }
    }

    contentItem: FmxLabel {
        text: control.displayText
        fontFamily: control.font.family
        fontSize: control.font.pixelSize
        color: Theme.GrText
    }

    indicator: Item {
        x: control.width - width - 2
        y: 2
        width: 18
        height: control.height - 4
        AtlasPart { objectName: "arrow"; anchors.fill: parent; source: Qt.rect(151, 244, 11, 16); center: true; visible: !control.hot }
        AtlasPart { objectName: "arrowHot"; anchors.fill: parent; source: Qt.rect(151, 221, 11, 16); center: true; visible: control.hot }
    }

    popup: T.Popup {
        objectName: "PART_Popup"
        y: control.height
        width: Math.max(control.width, implicitWidth)
        height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, control.maxDropDownHeight)
        leftPadding: 2
        topPadding: 3
        rightPadding: 2
        bottomPadding: 5
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

        background: AtlasPart { source: Qt.rect(255, 3, 58, 52); cap: 4 }

        contentItem: GrScrollBox {
            implicitHeight: items.contentHeight
            ListView {
                id: items
                objectName: "PART_ItemsPresenter"
                clip: true
                implicitHeight: contentHeight
                model: control.delegateModel
                currentIndex: control.highlightedIndex
            }
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
