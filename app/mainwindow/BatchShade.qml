// The shade over the whole window while a batch runs: its progress text and
// the button that cancels it.
import QtQuick
import Grisaillerie
import Velmora

Shade {
    objectName: "BatchShade"
    color: "#80000000"

    CardShadow { anchors.fill: card; radius: 15 }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: 500
        height: 130
        radius: 15
        color: Theme.GrCard

        Item {
            anchors.fill: parent
            FmxText {
                objectName: "BatchLabel"
                x: 10
                y: 30
                width: 480
                fontSize: 16
                color: Theme.GrHot
                horizontalAlignment: FmxText.AlignHCenter
            }
            Item {
                x: 150
                y: 75
                width: 200
                height: 33
                FmxShadow {
                    anchors.fill: parent
                    radius: 15
                    distance: 3
                    softness: 0
                    shadowOpacity: 0.5
                }
                GrButton { objectName: "BatchCancel"; width: 200; height: 33; text: "Cancel batch" }
            }
        }
    }
}
