// The lookup-table window on its shade: the embedded tables, loading one
// from disk, a preview and the chosen table's name.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Shade {
    objectName: "LutShade"

    CardShadow { anchors.fill: card; radius: 15 }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: 990
        height: 690
        radius: 15
        color: Theme.GrPanel

        Item {
            anchors.fill: parent

            ClassLabel {
                styleClass: "seg"; x: 20; y: 12; width: 944; height: 28; fontSize: 18; fontWeight: 700
                horizontalAlignment: FmxText.AlignHCenter; text: "Select LUT"; enabled: false
            }
            CloseCross { objectName: "LutClose"; x: 952; y: 12 }
            ClassLabel {
                styleClass: "seg"; x: 20; y: 55; width: 260; height: 17; fontSize: 13
                text: "Embedded LUTs:"; enabled: false
            }
            Rectangle {
                x: 20; y: 75; width: 360; height: 510; radius: 8
                color: Theme.GrList
                clip: true
                ListBox {
                    id: luts
                    objectName: "LutList"
                    styleClass: "bare"
                    anchors.fill: parent
                    delegate: ItemDelegate {
                        required property var modelData
                        required property int index
                        width: luts.list.width
                        height: 28
                        ink: Theme.GrText
                        font.family: Theme.PlatformFont
                        font.pixelSize: 16
                        text: modelData
                        selected: ListView.isCurrentItem
                        onClicked: luts.currentIndex = index
                    }
                }
            }
            GrButton { objectName: "LutLoad"; x: 20; y: 620; width: 360; height: 40; text: "Load from disk..." }
            ClassLabel {
                styleClass: "seg"; x: 400; y: 55; width: 564; height: 17; fontSize: 13
                text: "Preview:"; enabled: false
            }
            Rectangle {
                x: 400; y: 75; width: 564; height: 510; radius: 8
                color: Theme.GrList
                clip: true
                PaintBox { objectName: "LutPreview"; anchors.fill: parent }
            }
            ClassLabel {
                objectName: "LutName"
                styleClass: "seg"; x: 400; y: 595; width: 564; height: 17; fontSize: 12
                horizontalAlignment: FmxText.AlignHCenter; enabled: false
            }
            GrGhostButton { objectName: "LutCancel"; x: 664; y: 620; width: 140; height: 40; text: "Cancel" }
            GrPrimaryButton { objectName: "LutApply"; x: 824; y: 620; width: 140; height: 40; text: "Select" }
        }
    }
}
