// One cell of the tile-set grid: the set's tiles drawn by its painter above
// its name, with a border that marks the chosen cell.
import QtQuick
import Grisaillerie
import Velmora

Item {
    id: thumb
    width: 130
    height: 130
    property alias name: label.text
    property alias borderColor: cell.border.color
    signal pressed()

    Rectangle {
        id: cell
        x: 5; y: 5; width: 120; height: 120
        color: "transparent"
        border.width: 3
        border.color: "transparent"
        PaintBox { objectName: "TilePaint"; x: 3; y: 3; width: 114; height: 94 }
        FmxLabel {
            id: label
            color: Theme.GrText
            x: 3; y: 97; width: 114; height: 20; fontSize: 12
            horizontalAlignment: FmxText.AlignHCenter
        }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onPressed: thumb.pressed() }
    }
}
