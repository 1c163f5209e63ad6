// One slider row of the tile-set window: its label, its slider four units
// above the label's top, and the slider's value, each named after the row.
import QtQuick
import Grisaillerie
import Velmora

Item {
    id: row
    property string rowName
    property string rowText
    property real rowTop
    property real rowFrom
    property real rowTo

    FmxLabel {
        color: Theme.GrText
        objectName: row.rowName + "Label"
        x: 40; y: row.rowTop; width: 148; height: 17; fontSize: 14
        text: row.rowText; enabled: false
    }
    GrTrackBar {
        objectName: row.rowName
        x: 196; y: row.rowTop - 4; width: 209; height: 24
        from: row.rowFrom; to: row.rowTo; value: row.rowFrom
    }
    FmxLabel {
        color: Theme.GrText
        objectName: row.rowName + "Value"
        x: 410; y: row.rowTop; width: 38; height: 17; fontSize: 14
        horizontalAlignment: FmxText.AlignRight; enabled: false
    }
}
