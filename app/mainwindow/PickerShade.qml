// The brush picker: a grid of brush cells to choose from, the count of the
// chosen ones, and select all / none, save, cancel and OK.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Shade {
    objectName: "PickerShade"

    CardShadow { anchors.fill: card; radius: 15 }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: 832
        height: 500
        radius: 15
        color: Theme.GrPanel

        Item {
            anchors.fill: parent

            FmxLabel {
                x: 40
                y: 20
                width: 752
                height: 17
                fontSize: 14
                color: Theme.GrText
                horizontalAlignment: FmxText.AlignHCenter
                text: "Select brushes"
            }
            CloseCross { objectName: "PickerClose"; x: 794; y: 12 }

            Rectangle {
                x: 40
                y: 50
                width: 752
                height: 350
                radius: 15
                color: Theme.GrCard

                GrScrollBox {
                    objectName: "PickerScroll"
                    anchors.fill: parent
                    anchors.margins: 8
                    contentWidth: availableWidth

                    Flow {
                        objectName: "PickerCells"
                        x: (parent.width - width) / 2
                        width: 648
                    }
                }
            }

            FmxLabel {
                objectName: "PickerCount"
                x: 40
                y: 406
                width: 752
                height: 17
                fontSize: 13
                color: Theme.GrText
            }

            Item {
                objectName: "PickerButtons"
                x: 0
                y: 430

                GrGhostButton {
                    objectName: "PickerAll"; x: 40; width: 150; height: 47; text: "Select all"
                }
                GrGhostButton {
                    objectName: "PickerNone"; x: 200; width: 150; height: 47; text: "Select none"
                }
                GrGhostButton {
                    objectName: "PickerSave"; x: 360; width: 160; height: 47; text: "Save PNGs"
                }
                GrGhostButton {
                    objectName: "PickerCancel"; x: 542; width: 120; height: 47; text: "Cancel"
                }
                GrPrimaryButton {
                    objectName: "PickerOk"; x: 672; width: 120; height: 47; text: "OK"
                }
            }
        }
    }
}
