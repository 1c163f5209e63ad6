// A row of the tools section: the tool-row card with its icon at the left
// and its name 51 units from the row's left edge.
import QtQuick
import Grisaillerie
import Velmora

GrToolRow {
    id: row

    property string iconName: ""
    property real iconLeft: 11
    property real iconTop: 8
    property real iconSize: 20
    property string label: ""

    contentItem: Item {
        SvgIcon {
            x: row.iconLeft
            y: row.iconTop
            width: row.iconSize
            height: row.iconSize
            icon: row.iconName
            foreground: Theme.GrText
        }
        FmxLabel {
            x: 51
            y: 7
            width: 172
            height: 21
            fontSize: 16
            text: row.label
            color: row.hot ? Theme.GrHover : Theme.GrText
        }
    }
}
