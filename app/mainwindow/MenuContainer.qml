// The drop-down of the main menu under the menu button; the window code
// adds its rows.
import QtQuick
import Grisaillerie
import Velmora

Rectangle {
    objectName: "MenuContainer"
    x: 14
    y: 90
    width: 353
    height: 851
    radius: 15
    color: Theme.GrCard
    border.color: Theme.GrMenuBorder
    border.width: 2
    clip: true
    visible: false

    GrScrollBox {
        objectName: "MenuScroll"
        anchors.fill: parent
        anchors.margins: -2

        Item {
            objectName: "MenuRows"
            width: 353
            height: 851
            implicitWidth: 353
            implicitHeight: 851
        }
    }
}
