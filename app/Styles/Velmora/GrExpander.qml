// A section that folds: a faint shade behind it, the header on top and the
// content below while expanded; collapsed, only the 25-unit header shows.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.Control {
    id: control

    property string header: ""
    property bool expanded: false
    default property alias content: holder.data

    implicitWidth: Math.max(toggle.implicitWidth, holder.childrenRect.width)
    implicitHeight: toggle.height + (expanded ? holder.childrenRect.height : 0)
    font.family: Theme.PlatformFont
    font.pixelSize: 16

    // The header's check and the expander's state follow each other.
    onExpandedChanged: toggle.checked = expanded
    Component.onCompleted: toggle.checked = expanded

    Rectangle {
        anchors.fill: parent
        radius: 2
        color: "#05000000"
    }

    GrExpanderHeader {
        id: toggle
        objectName: "PART_toggle"
        width: control.width
        text: control.header
        font: control.font
        palette.buttonText: Theme.GrText
        onToggled: control.expanded = checked
    }

    Item {
        id: holder
        objectName: "PART_ContentPresenter"
        y: toggle.height
        width: control.width
        height: childrenRect.height
        visible: control.expanded
    }
}
