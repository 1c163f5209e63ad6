// The pop-ups of the history gallery on a canvas over the whole window: the
// magnifying lens and the tip, which never take the pointer, and the small
// menu of a thumbnail, whose zone takes the pointer 6 units around the card.
// The window code places, fills, shows and hides them.
import QtQuick
import Grisaillerie

Item {
    anchors.fill: parent

    GalleryLens {
        objectName: "GalleryPopup"
        width: 440
        height: 440
        visible: false
        enabled: false
    }

    Rectangle {
        id: tip
        objectName: "GalleryTip"
        width: 210
        height: tipText.height + 16
        radius: 10
        color: Theme.GrPopup
        border.color: Theme.GrBorder
        border.width: 1
        opacity: 0
        visible: false
        enabled: false
        // The window code sets the fade's length before it changes the opacity.
        property int fade: 150
        Behavior on opacity { NumberAnimation { duration: tip.fade } }

        FmxText {
            id: tipText
            objectName: "GalleryTipText"
            x: 8
            y: 8
            width: 194
            fontFamily: Theme.PlatformFont
            fontSize: 12
            color: Theme.GrHot
            wrapMode: FmxText.WordWrap
            horizontalAlignment: FmxText.AlignHCenter
        }
    }

    Rectangle {
        id: zone
        objectName: "GalleryMenuZone"
        width: 232
        height: 70
        color: "#00FFFFFF"
        visible: false
        readonly property bool hovered: zoneHover.hovered
        HoverHandler { id: zoneHover }

        Item {
            x: 6
            y: 6
            width: 220
            height: 58

            FmxShadow {
                anchors.fill: parent
                radius: 15
                distance: 4
                direction: 315
                softness: 0.4
                shadowOpacity: 0.6
            }
            Rectangle {
                anchors.fill: parent
                radius: 15
                color: Theme.GrPopup
                border.color: Theme.GrBorder
                border.width: 1

                Column {
                    y: 1
                    width: parent.width

                    MenuItemBorder {
                        objectName: "GalleryMenuSource"
                        width: 220
                        height: 28
                        radius: 15
                        signal pressed()
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        TapHandler { onPressedChanged: if (pressed) parent.pressed() }

                        FmxLabel {
                            anchors.fill: parent
                            text: "Set as Source"
                            fontSize: 14
                            color: Theme.GrHot
                            horizontalAlignment: FmxText.AlignHCenter
                        }
                    }
                    MenuItemBorder {
                        objectName: "GalleryMenuResult"
                        width: 220
                        height: 28
                        radius: 15
                        signal pressed()
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        TapHandler { onPressedChanged: if (pressed) parent.pressed() }

                        FmxLabel {
                            anchors.fill: parent
                            text: "Set as Result"
                            fontSize: 14
                            color: Theme.GrHot
                            horizontalAlignment: FmxText.AlignHCenter
                        }
                    }
                }
            }
        }
    }
}
