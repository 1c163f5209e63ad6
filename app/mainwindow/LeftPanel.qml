// The left panel: a rounded card with a shadow whose scrolling column holds
// the tools (six rows that open the tool panels) and the effect list, which
// the window code fills with one group per category, with the effect
// gallery icon beside its heading and two buttons below it.
import QtQuick
import Grisaillerie
import Velmora

Item {
    id: panel
    objectName: "LeftPanelRect"

    CardShadow {
        anchors.fill: parent
    }

    Rectangle {
        anchors.fill: parent
        radius: 15
        color: Theme.GrPanel
    }

    GrScrollBox {
        id: scroll
        objectName: "PresentedScrollBox2"
        anchors.fill: parent
        anchors.margins: 5

        Item {
            objectName: "LeftContent"
            width: 237
            implicitWidth: 237
            // The two buttons follow the effect list but stay at least at
            // the bottom of the visible column.
            implicitHeight: manualBrush.y + 82
            height: implicitHeight

            ClassLabel {
                x: 10
                y: 13
                width: 222
                height: 21
                styleClass: "h16"
                text: "TOOLS"
            }
            ToolRow {
                objectName: "CropTool"
                x: 9
                y: 48
                iconName: "SkSvg13"
                label: "Crop"
            }
            ToolRow {
                objectName: "ResizeTool"
                x: 9
                y: 93
                iconName: "SkSvg14"
                label: "Resize"
            }
            ToolRow {
                objectName: "RotationTool"
                x: 9
                y: 138
                iconName: "SkSvg17"
                iconLeft: 12
                iconTop: 9
                iconSize: 18
                label: "Rotation"
            }
            ToolRow {
                objectName: "TextTool"
                x: 9
                y: 183
                iconName: "SkSvgText"
                label: "Add text/watermark"
            }
            ToolRow {
                objectName: "TextureTool"
                x: 9
                y: 228
                iconName: "SkSvg18"
                label: "Add texture"
            }
            ToolRow {
                objectName: "FrameTool"
                x: 9
                y: 273
                iconName: "SkSvg42"
                label: "Add a frame"
            }
            GrBare {
                objectName: "FiltersHeading"
                x: 11
                y: 332
                height: 21
                contentItem: ClassLabel {
                    objectName: "Label4"
                    styleClass: "h16"
                    height: 21
                    text: "ARTISTIC FILTERS"
                }
            }
            SvgIcon {
                objectName: "EffectGalleryIcon"
                x: 211
                y: 333
                width: 20
                height: 20
                icon: "EffectGalleryIcon"
                foreground: Theme.GrText
                opacity: hover.hovered ? 1 : 0.3
                property string toolTip: "Effect gallery"
                Behavior on opacity { NumberAnimation { duration: 150 } }
                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
            }
            Column {
                id: effects
                objectName: "EffectsLayout"
                x: 20
                y: 375
                width: 210
            }
            GrButton {
                id: manualBrush
                objectName: "Button3"
                x: 9
                y: Math.max(panel.height - 10 - 36 - 36 - 20, effects.y + effects.height + 5 + 48)
                width: 225
                height: 36
                text: "Manual brush"
            }
            GrButton {
                objectName: "DefaultImageButton"
                x: 9
                y: manualBrush.y + 46
                width: 225
                height: 36
                text: "Default Image"
            }
        }
    }
}
