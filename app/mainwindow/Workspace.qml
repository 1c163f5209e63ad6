// The workspace between the side panels and under the main bar: a rounded
// card whose clipped panel Layout2 holds, from bottom to top, the picture
// view, the drop zone shown while no picture is open, the crop tool's bars,
// the drag-and-drop mark and the history strip along the bottom edge.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Item {
    objectName: "WorskpaceRect"

    CardShadow {
        anchors.fill: parent
    }

    Rectangle {
        anchors.fill: parent
        radius: 15
        color: Theme.GrPanel
    }

    Item {
        objectName: "Layout2"
        anchors.fill: parent
        clip: true

        ImageView {
            objectName: "SkPaintBox1"
            anchors.fill: parent
        }

        // Centred in the workspace; the whole zone takes the pointer and
        // accepts dropped files (the window code handles them).
        Rectangle {
            objectName: "DropZoneRect"
            x: Math.round((parent.width - width) / 2)
            y: Math.round((parent.height - height) / 2)
            width: 350
            height: 250
            color: "#00FFFFFF"

            DashedRoundRect {
                objectName: "DropZoneStroke"
                anchors.fill: parent
                stroke: "#FF4B5563"
                thickness: 2
                radius: 20
            }

            Item {
                anchors.fill: parent

                SvgIcon {
                    objectName: "SkSvg23"
                    x: 137
                    y: 50
                    width: 81
                    height: 81
                    icon: "SkSvg23"
                    tint: "#FF4B5563"
                }
                FmxLabel {
                    x: 6
                    y: 150
                    width: 342
                    height: 20
                    fontSize: 16
                    color: Theme.GrText2
                    horizontalAlignment: FmxText.AlignHCenter
                    text: "No image loaded"
                }
                FmxLabel {
                    x: 8
                    y: 185
                    width: 334
                    height: 17
                    fontSize: 14
                    color: Theme.GrText2
                    horizontalAlignment: FmxText.AlignHCenter
                    text: "Drop image here or"
                }
                GrBare {
                    objectName: "Label12"
                    x: 8
                    y: 212
                    width: 334
                    height: 17
                    contentItem: FmxLabel {
                        fontSize: 14
                        fontWeight: 700
                        color: Theme.GrText2
                        horizontalAlignment: FmxText.AlignHCenter
                        text: "Browse files"
                    }
                }
            }
        }

        // The crop tool places its bars.
        Item {
            anchors.fill: parent

            Rectangle {
                objectName: "CropBar"
                width: 100
                height: 36
                radius: 15
                color: Theme.GrCardF0
                visible: false

                Item {
                    anchors.fill: parent
                    SvgIcon {
                        objectName: "Cancel1"
                        x: 16
                        y: 6
                        width: 24
                        height: 24
                        icon: "Cancel1"
                        tint: "#FFA9A9A9"
                    }
                    SvgIcon {
                        objectName: "Check1"
                        x: 61
                        y: 6
                        width: 24
                        height: 24
                        icon: "Check1"
                        foreground: Theme.GrHot
                    }
                }
            }

            Rectangle {
                objectName: "CropSize"
                width: cropSizeLabel.implicitWidth + 28
                height: 36
                radius: 15
                color: Theme.GrCardF0
                visible: false
                enabled: false

                FmxLabel {
                    id: cropSizeLabel
                    objectName: "CropSizeLabel"
                    x: 14
                    height: 36
                    fontSize: 13
                    fontFamily: Theme.PlatformFont
                    color: Theme.GrHot
                    horizontalAlignment: FmxText.AlignHCenter
                }
            }
        }

        // Shown while a picture file is dragged over the picture.
        Rectangle {
            objectName: "DropMark"
            anchors.fill: parent
            color: "transparent"
            border.color: "#B2005ACC"
            border.width: 3
            visible: false
            enabled: false
        }

        Rectangle {
            objectName: "HistoryRect"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: 1
            height: 20
            opacity: 0.25
            color: "#00FFFFFF"
            signal entered()
            signal exited()
            signal pressed()
            HoverHandler { onHoveredChanged: hovered ? parent.entered() : parent.exited() }
            // Presses that no thumbnail or button takes fold or unfold the strip.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton
                onPressed: parent.pressed()
            }

            Rectangle {
                objectName: "HistoryBack"
                anchors.fill: parent
                radius: 10
                property bool card: false
                color: card ? Theme.GrCard : Theme.GrPanel
            }

            Item {
                objectName: "GalleryContent"
                anchors.fill: parent
                visible: false

                Item {
                    width: 104
                    height: parent.height

                    GrButton {
                        objectName: "BtnAddToGallery"
                        width: 55
                        height: 55
                        opacity: 0.9
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: toolTip
                        property string toolTip: "Add image to gallery"
                        contentItem: Item {
                            SvgIcon {
                                objectName: "AddIcon"
                                anchors.centerIn: parent
                                width: 24
                                height: 24
                                icon: "SkSvg43"
                            }
                        }
                    }
                }

                GrScrollStrip {
                    objectName: "GalleryScroll"
                    x: 104
                    width: parent.width - 104
                    height: parent.height

                    Row {
                        objectName: "GalleryItems"
                    }
                }
            }

            Item {
                anchors.fill: parent

                Rectangle {
                    objectName: "HistoryToggle"
                    anchors.right: parent.right
                    anchors.rightMargin: 1
                    width: 110
                    height: 22
                    radius: 10
                    color: Theme.GrPanelA0

                    Item {
                        anchors.fill: parent
                        Text {
                            objectName: "HistoryToggleLabel"
                            x: 7
                            y: 1
                            height: 20
                            width: parent.width - 14
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: Theme.GrText
                            font.pixelSize: 12
                            text: "Show gallery  \u25B2"
                        }
                    }
                }
            }
        }
    
        UpdateWindow {}
        CoffeeWindow {}
    }
}
