// The favourites menu of an effect row: one entry, "Add to favourites" or
// "Remove from favourites". The zone around it is 6 units wider on every
// side and transparent, so the pointer may stray a little without leaving.
import QtQuick
import Grisaillerie

Rectangle {
    id: zone
    objectName: "FavMenuZone"
    width: menu.width + 12
    height: menu.height + 12
    color: "#00FFFFFF"
    visible: false
    readonly property bool hovered: hover.hovered
    HoverHandler { id: hover }

    Item {
        x: 6
        y: 6
        width: menu.width
        height: menu.height

        FmxShadow {
            anchors.fill: parent
            radius: 15
            distance: 4
            direction: 315
            softness: 0.4
            shadowOpacity: 0.6
        }
        Rectangle {
            id: menu
            objectName: "FavMenu"
            width: 160
            height: 32
            radius: 15
            color: Theme.GrPopup
            border.color: Theme.GrBorder
            border.width: 1

            MenuItemBorder {
                objectName: "FavMenuItem"
                anchors.fill: parent
                anchors.topMargin: 2
                anchors.bottomMargin: 2
                radius: 15
                signal pressed()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                TapHandler { onPressedChanged: if (pressed) parent.pressed() }

                FmxLabel {
                    objectName: "FavMenuLabel"
                    anchors.fill: parent
                    fontSize: 14
                    color: Theme.GrHot
                    horizontalAlignment: FmxText.AlignHCenter
                }
            }
        }
    }
}
