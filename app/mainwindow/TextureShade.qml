// The texture window on its shade: the texture thumbnails, scale and
// strength, a preview, and loading a texture of one's own.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Shade {
    objectName: "TextureShade"

    CardShadow { anchors.fill: card; radius: 15 }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: 742
        height: 500
        radius: 15
        color: Theme.GrPanel

        Item {
            anchors.fill: parent

            CloseCross { objectName: "TextureClose"; x: 704; y: 12 }
            FmxLabel {
                color: Theme.GrText
                x: 40; y: 20; width: 410; height: 17; fontSize: 14; horizontalAlignment: FmxText.AlignHCenter
                text: "Click on your chosen texture"; enabled: false
            }
            Rectangle {
                x: 40; y: 60; width: 410; height: 260; radius: 15
                color: Theme.GrCard
                clip: true
                GrScrollBox {
                    anchors.fill: parent
                    Flow { objectName: "TextureThumbs"; width: parent.width }
                }
            }
            FmxLabel {
                color: Theme.GrText
                x: 40; y: 355; width: 97; height: 17; fontSize: 14; horizontalAlignment: FmxText.AlignHCenter
                text: "scale"; enabled: false
            }
            TextField {
                objectName: "TextureScale"
                x: 40; y: 380; width: 97; height: 22
                leftPadding: 4; topPadding: 2; rightPadding: 4; bottomPadding: 2
                NumberBox.minimum: 0.01
                NumberBox.maximum: 10
                NumberBox.increment: 0.1
                NumberBox.decimals: 2
            }
            FmxLabel {
                color: Theme.GrText
                x: 40; y: 418; width: 97; height: 17; fontSize: 14; horizontalAlignment: FmxText.AlignHCenter
                text: "strength"; enabled: false
            }
            TextField {
                objectName: "TextureStrength"
                x: 40; y: 442; width: 97; height: 22
                leftPadding: 4; topPadding: 2; rightPadding: 4; bottomPadding: 2
                NumberBox.maximum: 100
            }
            PaintBox {
                objectName: "TexturePreview"
                x: 496; y: 88; width: 200; height: 200
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
            GrButton { objectName: "TextureLoad"; x: 168; y: 366; width: 282; height: 47; text: "Load custom texture" }
            GrGhostButton { objectName: "TextureCancel"; x: 168; y: 429; width: 282; height: 47; text: "Cancel" }
            GrPrimaryButton { objectName: "TextureApply"; x: 496; y: 366; width: 200; height: 110; text: "Apply texture" }
        }
    }
}
