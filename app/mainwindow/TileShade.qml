// The tile-set window on its shade: the tiles of the set, five sliders that
// shape a tile, the actions on tile sets, and a preview.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Shade {
    objectName: "TileShade"

    CardShadow { anchors.fill: card; radius: 15 }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: 742
        height: 495
        radius: 15
        color: Theme.GrPanel

        Item {
            anchors.fill: parent

            CloseCross { objectName: "TileClose"; x: 704; y: 12 }
            Rectangle {
                x: 40; y: 45; width: 410; height: 185; radius: 15
                color: Theme.GrCard
                clip: true
                GrScrollBox {
                    anchors.fill: parent
                    Flow { objectName: "TileThumbs"; width: parent.width }
                }
            }

            // The five rows: label, slider four units above it, value.
            TileRow { rowName: "TileBands"; rowText: "shapes per tile"; rowTop: 254; rowFrom: 1; rowTo: 8 }
            TileRow { rowName: "TileWeight"; rowText: "line thickness"; rowTop: 288; rowFrom: 0; rowTo: 40 }
            TileRow { rowName: "TileCurve"; rowText: "curvature"; rowTop: 322; rowFrom: 0; rowTo: 100 }
            TileRow { rowName: "TileFill"; rowText: "solid fill"; rowTop: 356; rowFrom: 0; rowTo: 100 }
            TileRow { rowName: "TileJitter"; rowText: "tiles turned"; rowTop: 390; rowFrom: 0; rowTo: 100 }

            GrButton {
                objectName: "TileCreate"; x: 40; y: 429; width: 190; height: 44
                font.pixelSize: 14; text: "Save as new tile set"
            }
            GrGhostButton {
                objectName: "TileShuffle"; x: 238; y: 429; width: 116; height: 44
                font.pixelSize: 14; text: "Shuffle layout"
            }
            GrGhostButton {
                objectName: "TileRandom"; x: 362; y: 429; width: 108; height: 44
                font.pixelSize: 14; text: "Random tile"
            }
            FmxLabel {
                color: Theme.GrText
                x: 480; y: 18; width: 242; height: 17; fontSize: 14
                horizontalAlignment: FmxText.AlignHCenter; text: "Preview"; enabled: false
            }
            PaintBox { objectName: "TilePreview"; x: 480; y: 45; width: 242; height: 242 }
            GrGhostButton {
                objectName: "TileSave"; x: 480; y: 299; width: 116; height: 44
                font.pixelSize: 14; text: "Save tile set..."
            }
            GrGhostButton {
                objectName: "TileLoad"; x: 606; y: 299; width: 116; height: 44
                font.pixelSize: 14; text: "Load tile set..."
            }
            GrPrimaryButton { objectName: "TileApply"; x: 480; y: 355; width: 242; height: 62; text: "Use these tiles" }
            GrGhostButton {
                objectName: "TileCancel"; x: 480; y: 429; width: 242; height: 44
                font.pixelSize: 14; text: "Cancel"
            }
        }
    }
}
