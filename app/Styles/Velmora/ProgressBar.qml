// Every progress bar: the atlas track and, inside it by one unit, the bar
// that runs from transparent to yellow, as long as the value asks.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.ProgressBar {
    id: control

    implicitWidth: 100
    implicitHeight: 8

    background: AtlasPart { source: Qt.rect(273, 290, 31, 8); cap: 3 }

    contentItem: Item {
        Item {
            objectName: "PART_Indicator"
            x: 1
            y: 1
            width: Math.max(0, control.visualPosition * (control.width - 2))
            height: control.height - 2
            AtlasPart { anchors.fill: parent; source: Qt.rect(275, 319, 211, 6); cap: 2 }
        }
    }
}
