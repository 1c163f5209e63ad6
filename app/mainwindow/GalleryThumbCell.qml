// One thumbnail of the history gallery: the pointer area with its shadow,
// the rounded frame around the drawn thumbnail and, on source pictures, a
// blue dot at the top. The window code fills it and wires the pointer.
import QtQuick
import Grisaillerie

Item {
    width: 106
    height: 110
    property bool isSource: false

    GalleryCell {
        objectName: "GalleryCell"
        x: 2
        y: 4
        width: 102
        height: 102

        FmxShadow {
            anchors.fill: parent
            radius: 15
            distance: 3
            softness: 0.3
            shadowOpacity: 0.5
        }
        Rectangle {
            anchors.fill: parent
            radius: 15
            clip: true
            color: Theme.GrPanel

            GalleryThumb {
                objectName: "GalleryThumb"
                anchors.fill: parent
            }
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 2
            width: 10
            height: 10
            radius: 5
            color: "#87CEFA"
            border.color: "white"
            border.width: 1
            visible: isSource
            enabled: false
        }
    }
}
