// The main window: frameless, its own rounded surface drawn by MainFormRect.
// The panels, bars and overlays are added inside Root, above MainFormRect.
import QtQuick
import QtQuick.Window
import Grisaillerie

Window {
    id: window
    objectName: "MainWindow"
    title: "  Grisaillerie"
    width: 1419
    height: 1033
    minimumWidth: 1080
    minimumHeight: 768
    flags: Qt.Window | Qt.FramelessWindowHint
    color: "transparent"

    Item {
        id: zoomer
        objectName: "Zoomer"
        anchors.fill: parent

        Item {
            id: root
            objectName: "Root"
            anchors.fill: parent

            Rectangle {
                objectName: "MainFormRect"
                anchors.fill: parent
                radius: 15
                color: Theme.GrMain
            }

            // The workspace; its card, the side panels and the main bar
            // around it come with the rest of the window.
            Item {
                objectName: "WorskpaceRect"
                anchors.fill: parent
                anchors.topMargin: 10
                anchors.bottomMargin: 5

                Item {
                    objectName: "Layout2"
                    anchors.fill: parent
                    clip: true

                    ImageView {
                        objectName: "SkPaintBox1"
                        anchors.fill: parent
                    }
                }
            }
        }
    }
}
