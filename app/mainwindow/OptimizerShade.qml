// The brush optimizer: the box in which it draws each turned brush tip, its
// information line and the skip button.
import QtQuick
import Grisaillerie
import Velmora

Shade {
    objectName: "OptimizerShade"

    CardShadow { anchors.fill: card; radius: 15 }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: 600
        height: 420
        radius: 15
        color: Theme.GrPanel

        Item {
            anchors.fill: parent

            FmxLabel {
                x: 44
                y: 22
                width: 512
                height: 17
                fontSize: 14
                color: Theme.GrText
                horizontalAlignment: FmxText.AlignHCenter
                text: "Optimizing brushes"
            }

            // Dark in both themes: the masks are drawn white on it.
            Rectangle {
                x: 44
                y: 56
                width: 512
                height: 256
                radius: 8
                color: "#FF2A3648"

                Item {
                    objectName: "OptimizerBox"
                    anchors.fill: parent
                    anchors.margins: 8
                }
            }

            FmxLabel {
                objectName: "OptimizerInfo"
                x: 44
                y: 324
                width: 512
                height: 17
                fontSize: 13
                color: Theme.GrText
                horizontalAlignment: FmxText.AlignHCenter
            }

            GrGhostButton {
                objectName: "OptimizerSkip"; x: 436; y: 356; width: 120; height: 47; text: "Skip"
            }
        }
    }
}
