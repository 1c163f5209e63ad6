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
        }
    }
}
