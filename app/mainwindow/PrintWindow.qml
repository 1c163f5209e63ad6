// The print window: printer, orientation, scaling, resolution and margin
// beside the page preview; the printing tool fills and reads it. Tab keeps
// to its own controls.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Rectangle {
    objectName: "PrintWindow"
    x: 290
    y: 130
    width: 480
    height: 400
    radius: 15
    color: Theme.GrCard
    visible: false
    activeFocusOnTab: false

    CardShadow {
        anchors.fill: parent
        z: -1
    }
    HoverHandler { cursorShape: Qt.SizeAllCursor }

    FocusScope {
        anchors.fill: parent

        CloseCross {
            objectName: "PrintClose"
            x: 446
            y: 8
        }
        FmxLabel { x: 16; y: 26; width: 120; height: 17; fontSize: 14; text: "Printer"; enabled: false }
        SvgIcon {
            id: printSetup
            objectName: "PrintSetup"
            signal pressed()
            x: 130
            y: 28
            width: 14
            height: 14
            icon: "SkSvg25"
            foreground: Theme.GrText
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            TapHandler { onPressedChanged: if (pressed) printSetup.pressed() }
        }
        FmxLabel { x: 16; y: 81; width: 120; height: 17; fontSize: 14; text: "Landscape"; enabled: false }
        OnOffSwitch {
            objectName: "PrintLandscape"
            x: 16
            y: 106
            knob.x: 1
        }
        FmxLabel { x: 16; y: 134; width: 120; height: 17; fontSize: 14; text: "Scaling"; enabled: false }
        ComboBox {
            objectName: "PrintScaling"
            x: 16
            y: 159
            width: 130
            height: 22
            model: ["Best Fit", "Stretch to Fill", "Original Size"]
            currentIndex: -1
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
        FmxLabel { x: 16; y: 196; width: 120; height: 17; fontSize: 14; text: "Image DPI"; enabled: false }
        TextField {
            objectName: "PrintDpi"
            x: 16
            y: 221
            width: 100
            height: 22
            leftPadding: 4
            rightPadding: 4
            topPadding: 2
            bottomPadding: 2
            text: "300"
            enabled: false
            NumberBox.minimum: 10
            NumberBox.maximum: 2400
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
        FmxLabel { x: 16; y: 269; width: 120; height: 17; fontSize: 14; text: "Margin (mm)"; enabled: false }
        TextField {
            objectName: "PrintMargin"
            x: 16
            y: 294
            width: 100
            height: 22
            leftPadding: 4
            rightPadding: 4
            topPadding: 2
            bottomPadding: 2
            text: "10"
            NumberBox.maximum: 100
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
        PaintBox {
            objectName: "PrintPreview"
            x: 161
            y: 10
            width: 309
            height: 323
            enabled: false
        }
        ComboBox {
            objectName: "PrintPrinters"
            x: 16
            y: 51
            width: 130
            height: 22
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
        GrGhostButton {
            objectName: "PrintCancel"
            x: 80
            y: 348
            width: 98
            height: 40
            text: "Cancel"
        }
        GrPrimaryButton {
            objectName: "PrintGo"
            x: 260
            y: 348
            width: 150
            height: 40
            text: "Print"
        }
    }
}
