// The main bar: the 60-px band under the program bar, a rounded card that
// holds the menu button, the logo, the row of tool buttons and, anchored to
// the right edge, the zoom display with its three buttons. It is drawn above
// the side panels and the workspace.
import QtQuick
import Grisaillerie
import Velmora

Item {
    objectName: "Layout1"
    height: 60
    z: 1


    Item {
        objectName: "MainBarRect"
        anchors.fill: parent
        anchors.leftMargin: 5
        anchors.topMargin: 10
        anchors.rightMargin: 5

        // The card's soft shadow comes with the drawn shadow control.
        Item { anchors.fill: parent }

        Rectangle {
            anchors.fill: parent
            color: Theme.GrPanel
            radius: 15
        }

        Item {
            id: canvas
            anchors.fill: parent

            TbButton {
                id: menuButton
                objectName: "bnMainMenu"
                x: 9
                y: 0
                width: 50
                height: 50
                toolTip: "Menu"
                SvgIcon {
                    x: 11
                    y: 11
                    width: 27
                    height: 27
                    icon: "SkSvg26"
                    foreground: menuButton.foreground
                }
            }

            Image {
                objectName: "GRLogo"
                x: 70
                y: 12
                width: 166
                height: 24
                fillMode: Image.Stretch
                mipmap: true
                smooth: true
            }

            Image {
                objectName: "StudioImage"
                x: 189
                y: 34
                width: 45
                height: 13
                fillMode: Image.PreserveAspectFit
                mipmap: true
                smooth: true
            }

            BarSeparator { x: 260 }
            TbButton { objectName: "SpeedButton1"; x: 275; toolTip: "Open image"; iconName: "SkSvg1" }
            TbButton { objectName: "SpeedButton2"; x: 320; toolTip: "Save image"; iconName: "SkSvg2" }

            Rectangle {
                objectName: "SaveDot"
                x: 349
                y: 36
                width: 7
                height: 7
                radius: 3.5
                color: "#FFE53935"
                visible: false
            }

            BarSeparator { x: 375 }
            TbButton { objectName: "SpeedButton3"; x: 390; toolTip: "Copy to clipboard"; iconName: "SkSvg3" }
            TbButton { objectName: "SpeedButton4"; x: 435; toolTip: "Paste from clipboard"; iconName: "SkSvg4" }
            TbButton {
                objectName: "SpeedButton5"
                x: 480
                toolTip: "Undo"
                SvgIcon {
                    objectName: "SkSvg5"
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    icon: "SkSvg5"
                    tint: "#FFAAAAAA"
                }
            }
            TbButton {
                objectName: "SpeedButton6"
                x: 525
                toolTip: "Redo"
                SvgIcon {
                    objectName: "SkSvg6"
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    icon: "SkSvg6"
                    tint: "#FFAAAAAA"
                }
            }
            TbButton { objectName: "SpeedButtonClearCanvas"; x: 570; toolTip: "Clear the canvas"; iconName: "SkSvgClearCanvas" }
            TbButton { objectName: "SpeedButton7"; x: 615; toolTip: "Print"; iconName: "SkSvg7" }

            BarSeparator { x: 670 }
            TbButton {
                id: splitButton
                objectName: "SpeedButton24"
                x: 685
                toolTip: "Split view on"
                SvgIcon {
                    x: 8
                    y: 9
                    width: 23
                    height: 23
                    icon: "SkSvg27"
                    foreground: splitButton.foreground
                }
                Rectangle {
                    objectName: "SplitRectangle"
                    x: 18
                    y: 12
                    width: 3
                    height: 17
                    color: Theme.GrHot
                    visible: false
                }
            }
            TbButton { objectName: "SpeedButton8"; x: 730; toolTip: "Help"; iconName: "SkSvg8" }
            TbButton {
                id: coffeeButton
                objectName: "SpeedButton9"
                x: 775
                toolTip: "A cup of coffee?"
                keepsColour: true
                SvgIcon {
                    objectName: "SkSvg9"
                    x: 9
                    y: 9
                    width: 22
                    height: 22
                    icon: "SkSvg9"
                    foreground: coffeeButton.foreground
                }
                // The animated steam is a drawn control of its own; this box
                // holds its place until it comes.
                Item {
                    objectName: "SteamBox"
                    x: 7
                    y: -6
                    width: 24
                    height: 22
                    visible: false
                }
            }
            TbButton {
                id: quitButton
                objectName: "SpeedButton23"
                x: 820
                toolTip: "Close Grisaillerie (right-click: reset to defaults)"
                quit: true
                SvgIcon {
                    x: 10
                    y: 9
                    width: 25
                    height: 25
                    icon: "SkSvg24"
                    foreground: quitButton.foreground
                }
            }

            FmxLabel {
                objectName: "ZoomLabel"
                x: canvas.width - 169 - width
                y: 18
                width: 63
                height: 17
                fontSize: 14
                color: Theme.GrText
                horizontalAlignment: FmxText.AlignRight
                text: "100%"
            }
            TbButton {
                objectName: "SpeedButton10"
                x: canvas.width - 118 - width
                y: 17
                width: 20
                height: 20
                toolTip: "Zoom out"
                iconName: "SkSvg10"
            }
            TbButton {
                objectName: "SpeedButton11"
                x: canvas.width - 74 - width
                y: 17
                width: 20
                height: 20
                toolTip: "100% zoom"
                iconName: "SkSvg11"
            }
            TbButton {
                objectName: "SpeedButton12"
                x: canvas.width - 30 - width
                y: 17
                width: 20
                height: 20
                toolTip: "Zoom in"
                iconName: "SkSvg12"
            }
        }
    }
}
