// The right panel: a rounded card with a shadow whose scrolling column holds
// the preview of the current effect with its zoom bar, the parameter heading
// with four small icons, the parameter card (five sliders, the switches, the
// optional option and angularity rows, the apply button) and the hidden
// choice card. The window code writes names and values, shows and places
// the optional rows and handles every control.
import QtQuick
import Grisaillerie
import Velmora

Item {
    objectName: "RightPanelRect"

    CardShadow {
        anchors.fill: parent
    }

    Rectangle {
        anchors.fill: parent
        radius: 15
        color: Theme.GrPanel
    }

    GrScrollBox {
        objectName: "PresentedScrollBox3"
        anchors.fill: parent
        anchors.margins: 5

        Item {
            id: content
            objectName: "RightContent"
            width: 237
            implicitWidth: 237
            implicitHeight: Math.max(params.y + params.height, choice.visible ? choice.y + choice.height : 0) + 10
            height: implicitHeight

            ClassLabel {
                x: 10
                y: 15
                width: 120
                height: 17
                styleClass: "h16"
                text: "PREVIEW"
            }
            PreviewBox {
                objectName: "Image1"
                x: 9
                y: 50
                width: 225
                height: 225
                HoverHandler { cursorShape: Qt.SizeAllCursor }
            }
            Rectangle {
                objectName: "PreviewZoomRect"
                x: 74
                y: 238
                width: 100
                height: 36
                radius: 15
                color: Theme.GrPanel
                opacity: 0
                HoverHandler { cursorShape: Qt.PointingHandCursor }

                Item {
                    anchors.fill: parent
                    SvgIcon {
                        objectName: "PreviewZoomOut"
                        x: 10
                        y: 10
                        width: 16
                        height: 16
                        icon: "zoomoutskvg"
                        foreground: Theme.GrText
                    }
                    SvgIcon {
                        objectName: "PreviewZoomIn"
                        x: 74
                        y: 10
                        width: 16
                        height: 16
                        icon: "zoominskvg"
                        foreground: Theme.GrText
                    }
                    Text {
                        objectName: "PreviewZoomText"
                        x: 32
                        y: 10
                        width: 36
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 12
                        color: Theme.GrText
                        text: "100%"
                        enabled: false
                    }
                    Rectangle { x: 31; y: 3; width: 1; height: 30; color: Theme.GrText; opacity: 0.3; enabled: false }
                    Rectangle { x: 68; y: 3; width: 1; height: 30; color: Theme.GrText; opacity: 0.3; enabled: false }
                }
            }

            PanelLabel {
                objectName: "ParamsLabel"
                x: 8
                y: 300
                height: 17
                styleClass: "h16"
                text: "PARAMETERS"
                cursor: Qt.PointingHandCursor
            }
            SvgIcon {
                id: iconSkSvgParamUndo
                objectName: "SkSvgParamUndo"
                y: 300
                width: 16
                height: 16
                icon: "SkSvgParamUndo"
                tint: "#FF737F91"
                opacity: 0.3
                // Set while the icons fade back after the pointer left.
                property bool fading: false
                readonly property bool hovered: hoverUndo.hovered
                Behavior on opacity {
                    enabled: iconSkSvgParamUndo.fading
                    SequentialAnimation {
                        PauseAnimation { duration: 3000 }
                        NumberAnimation { duration: 3000 }
                    }
                }
                property string toolTip: "Undo parameter change"
                signal pressed()
                HoverHandler { id: hoverUndo; cursorShape: Qt.PointingHandCursor }
                TapHandler {
                    acceptedButtons: Qt.AllButtons
                    onPressedChanged: if (pressed) parent.pressed()
                }
            }
            SvgIcon {
                id: iconSkSvgParamRedo
                objectName: "SkSvgParamRedo"
                y: 300
                width: 16
                height: 16
                icon: "SkSvgParamRedo"
                tint: "#FF737F91"
                opacity: 0.3
                // Set while the icons fade back after the pointer left.
                property bool fading: false
                readonly property bool hovered: hoverRedo.hovered
                Behavior on opacity {
                    enabled: iconSkSvgParamRedo.fading
                    SequentialAnimation {
                        PauseAnimation { duration: 3000 }
                        NumberAnimation { duration: 3000 }
                    }
                }
                property string toolTip: "Redo parameter change"
                signal pressed()
                HoverHandler { id: hoverRedo; cursorShape: Qt.PointingHandCursor }
                TapHandler {
                    acceptedButtons: Qt.AllButtons
                    onPressedChanged: if (pressed) parent.pressed()
                }
            }
            SvgIcon {
                id: iconSkSvg44
                objectName: "SkSvg44"
                y: 300
                width: 16
                height: 16
                icon: "SkSvg44"
                foreground: Theme.GrText
                opacity: 0.3
                // Set while the icons fade back after the pointer left.
                property bool fading: false
                readonly property bool hovered: hoverLoad.hovered
                Behavior on opacity {
                    enabled: iconSkSvg44.fading
                    SequentialAnimation {
                        PauseAnimation { duration: 3000 }
                        NumberAnimation { duration: 3000 }
                    }
                }
                property string toolTip: "Load parameter file"
                signal pressed()
                HoverHandler { id: hoverLoad; cursorShape: Qt.PointingHandCursor }
                TapHandler {
                    acceptedButtons: Qt.AllButtons
                    onPressedChanged: if (pressed) parent.pressed()
                }
            }
            SvgIcon {
                id: iconSkSvg45
                objectName: "SkSvg45"
                y: 300
                width: 16
                height: 16
                icon: "SkSvg45"
                foreground: Theme.GrText
                opacity: 0.3
                // Set while the icons fade back after the pointer left.
                property bool fading: false
                readonly property bool hovered: hoverSave.hovered
                Behavior on opacity {
                    enabled: iconSkSvg45.fading
                    SequentialAnimation {
                        PauseAnimation { duration: 3000 }
                        NumberAnimation { duration: 3000 }
                    }
                }
                property string toolTip: "Save parameter file"
                signal pressed()
                HoverHandler { id: hoverSave; cursorShape: Qt.PointingHandCursor }
                TapHandler {
                    acceptedButtons: Qt.AllButtons
                    onPressedChanged: if (pressed) parent.pressed()
                }
            }

            Rectangle {
                id: params
                objectName: "ParamsRect"
                x: 9
                y: 338
                width: 225
                height: 435
                radius: 15
                color: Theme.GrCard

                Item {
                    anchors.fill: parent
                    PanelLabel {
                        objectName: "Param1Label"
                        x: 20
                        y: 15
                        styleClass: "p14"
                        cursor: Qt.PointingHandCursor
                    }
                    PanelLabel {
                        objectName: "P1labelpc"
                        x: 150
                        y: 15
                        styleClass: "v14"
                        cursor: Qt.IBeamCursor
                    }
                    GrTrackBar {
                        objectName: "TrackBar1"
                        x: 20
                        y: 35
                        width: 184
                    }
                    PanelLabel {
                        objectName: "Param2Label"
                        x: 20
                        y: 70
                        styleClass: "p14"
                        cursor: Qt.PointingHandCursor
                    }
                    PanelLabel {
                        objectName: "P2labelpc"
                        x: 150
                        y: 70
                        styleClass: "v14"
                        cursor: Qt.IBeamCursor
                    }
                    GrTrackBar {
                        objectName: "TrackBar2"
                        x: 20
                        y: 90
                        width: 184
                    }
                    PanelLabel {
                        objectName: "Param3Label"
                        x: 20
                        y: 125
                        styleClass: "p14"
                        cursor: Qt.PointingHandCursor
                    }
                    PanelLabel {
                        objectName: "P3labelpc"
                        x: 150
                        y: 125
                        styleClass: "v14"
                        cursor: Qt.IBeamCursor
                    }
                    GrTrackBar {
                        objectName: "TrackBar3"
                        x: 20
                        y: 145
                        width: 184
                    }
                    PanelLabel {
                        objectName: "Param4Label"
                        x: 20
                        y: 180
                        styleClass: "p14"
                        cursor: Qt.PointingHandCursor
                    }
                    PanelLabel {
                        objectName: "P4labelpc"
                        x: 150
                        y: 180
                        styleClass: "v14"
                        cursor: Qt.IBeamCursor
                    }
                    GrTrackBar {
                        objectName: "TrackBar4"
                        x: 20
                        y: 200
                        width: 184
                    }
                    PanelLabel {
                        objectName: "Param5Label"
                        x: 20
                        y: 235
                        styleClass: "p14"
                        cursor: Qt.PointingHandCursor
                    }
                    PanelLabel {
                        objectName: "P5labelpc"
                        x: 150
                        y: 235
                        styleClass: "v14"
                        cursor: Qt.IBeamCursor
                    }
                    GrTrackBar {
                        objectName: "TrackBar5"
                        x: 20
                        y: 255
                        width: 184
                    }
                    ClassLabel {
                        objectName: "Label23"
                        x: 25
                        y: 289
                        styleClass: "s13"
                        text: "Erase background"
                    }
                    OnOffSwitch {
                        objectName: "EraseBdSwitch"
                        x: 162
                        y: 289
                        on: true
                        knob.x: 21
                    }
                    ClassLabel {
                        objectName: "Label38"
                        x: 25
                        y: 320
                        styleClass: "s13"
                        text: "Add texture"
                    }
                    OnOffSwitch {
                        objectName: "AddTextureSwitch"
                        x: 162
                        y: 320
                        on: true
                        knob.x: 21
                    }
                    ClassLabel {
                        objectName: "LabelExtra"
                        x: 25
                        y: 351
                        styleClass: "s13"
                        visible: false
                    }
                    OnOffSwitch {
                        objectName: "ExtraSwitch"
                        x: 162
                        y: 351
                        visible: false
                    }
                    ClassLabel {
                        objectName: "LabelAngular"
                        x: 25
                        y: 351
                        styleClass: "s13"
                        text: "Angularity"
                        visible: false
                    }
                    OnOffSwitch {
                        objectName: "AngularSwitch"
                        x: 162
                        y: 351
                        visible: false
                    }
                    GrTrackBar {
                        objectName: "AngularTrackBar"
                        x: 20
                        width: 140
                        height: 24
                        value: 50
                        visible: false
                    }
                    PanelLabel {
                        objectName: "AngularLabelpc"
                        x: 160
                        width: 40
                        height: 17
                        fontSize: 14
                        horizontalAlignment: FmxText.AlignRight
                        text: "50"
                        cursor: Qt.IBeamCursor
                        visible: false
                    }
                    GrPrimaryButton {
                        objectName: "Button1"
                        x: 22
                        y: 364
                        width: 183
                        height: 46
                        text: "Apply effect"
                    }
                }
            }

            Rectangle {
                id: choice
                objectName: "ChoiceWindow"
                // The custom-brush effects' box has the card's colour, the others the floating panels'.
                property bool cardLook: true
                x: 9
                width: 225
                radius: 15
                color: cardLook ? Theme.GrCard : Theme.GrFloat
                visible: false

                Item {
                    anchors.fill: parent
                    FmxShadow {
                        x: 11
                        y: 8
                        width: 200
                        height: 48
                        distance: 4
                        direction: 45
                        softness: 0.4
                        shadowOpacity: 0.4
                    }
                    GrButton {
                        objectName: "ChoiceButton"
                        x: 11
                        y: 8
                        width: 200
                        height: 48
                        contentItem: FmxLabel {
                            objectName: "ChoiceLabel"
                            horizontalAlignment: FmxText.AlignHCenter
                        }
                    }
                    FmxShadow {
                        objectName: "ResetShadow"
                        x: 11
                        y: 64
                        width: 200
                        height: 48
                        distance: 4
                        direction: 45
                        softness: 0.4
                        shadowOpacity: 0.4
                    }
                    GrButton {
                        objectName: "ResetBrushes"
                        x: 11
                        y: 64
                        width: 200
                        height: 48
                        text: "Reset brushes"
                    }
                    PaintBox {
                        objectName: "PaletteBox"
                        x: 12
                        y: 64
                        width: 198
                        height: 42
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                    }
                }
            }
        }
    }
}
