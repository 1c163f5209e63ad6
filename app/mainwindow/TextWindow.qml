// The text window: the text to put on the picture, its font family, size,
// colour, bold and italic styles and drop shadow, a watermark or logo, and
// apply or cancel; the colour pop-up opens inside it. It floats over the
// picture without a shade.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Rectangle {
    objectName: "TextWindow"
    x: 270
    y: 120
    width: 386
    height: 496
    radius: 15
    color: Theme.GrFloat
    visible: false

    CardShadow { anchors.fill: parent; z: -1 }
    HoverHandler { cursorShape: Qt.SizeAllCursor }

    Item {
        anchors.fill: parent

        FmxLabel {
            x: 16; height: 44; fontSize: 15; fontWeight: 700; color: Theme.GrTitle
            text: "Add text/watermark"; enabled: false
        }
        Rectangle { y: 44; width: 386; height: 1; color: Theme.GrWash }
        CloseCross { objectName: "TextClose"; x: 352; y: 8 }
        Rectangle { x: 19; y: 53; width: 346; height: 96; radius: 15; color: Theme.GrPopup }
        TextField {
            objectName: "TextInput"
            styleClass: "bare"
            x: 24; y: 56; width: 337; height: 90
            font.pixelSize: 24
            horizontalAlignment: TextInput.AlignHCenter
            verticalAlignment: TextInput.AlignVCenter
            placeholderText: "Enter your text here"
        }
        FmxLabel { color: Theme.GrText; x: 24; y: 161; width: 170; height: 17; fontSize: 14; text: "Font family"; enabled: false }
        // Every entry 26 high, its name drawn in its own family.
        ListBox {
            id: fonts
            objectName: "TextFonts"
            x: 24; y: 186; width: 170; height: 163
            delegate: ItemDelegate {
                required property var modelData
                required property int index
                width: fonts.list.width
                height: 26
                topPadding: 0
                bottomPadding: 0
                selected: ListView.isCurrentItem
                onClicked: fonts.currentIndex = index
                // A plain text block: a family name is never translated.
                contentItem: Text {
                    objectName: "TextFontName"
                    text: modelData
                    font.family: modelData
                    font.pixelSize: 14
                    color: Theme.GrHot
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
        }
        FmxLabel { color: Theme.GrText; x: 245; y: 161; width: 120; height: 17; fontSize: 14; text: "Font size"; enabled: false }
        TextField {
            objectName: "TextSize"
            x: 245; y: 186; width: 90; height: 32
            font.pixelSize: 18
            leftPadding: 25; topPadding: 4; rightPadding: 25; bottomPadding: 4
            horizontalAlignment: TextInput.AlignHCenter
            text: "24"
            NumberBox.minimum: 4
            NumberBox.maximum: 400
            NumberBox.increment: 1
            NumberBox.decimals: 0
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
        Rectangle {
            objectName: "TextSmaller"
            x: 253; y: 191; width: 17; height: 17; color: "#00FFFFFF"
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            FmxLabel {
                width: 17; height: 17; fontSize: 20; color: Theme.GrHot; text: "-"
                horizontalAlignment: FmxText.AlignHCenter; enabled: false
            }
        }
        Rectangle {
            objectName: "TextLarger"
            x: 315; y: 191; width: 17; height: 17; color: "#00FFFFFF"
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            FmxLabel {
                width: 17; height: 17; fontSize: 20; color: Theme.GrHot; text: "+"
                horizontalAlignment: FmxText.AlignHCenter; enabled: false
            }
        }
        FmxLabel { color: Theme.GrText; x: 245; y: 233; width: 120; height: 17; fontSize: 14; text: "Font style"; enabled: false }
        Rectangle {
            objectName: "TextColour"
            x: 245; y: 259; width: 30; height: 30; color: "#00FFFFFF"
            ToolTip.visible: colourHover.hovered; ToolTip.delay: 600; ToolTip.text: "Font color"
            HoverHandler { id: colourHover; cursorShape: Qt.PointingHandCursor }
            SvgIcon {
                anchors.top: parent.top; width: 30; height: 30
                icon: "FontColor"; foreground: Theme.GrHot; keepColors: Theme.GrDark
            }
        }
        Rectangle {
            objectName: "TextBold"
            x: 278; y: 258; width: 25; height: 25; color: "#00FFFFFF"
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            SvgIcon { width: 25; height: 25; icon: "Bold"; foreground: Theme.GrHot }
        }
        Rectangle {
            objectName: "TextItalic"
            x: 310; y: 258; width: 25; height: 25; color: "#00FFFFFF"
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            SvgIcon { width: 25; height: 25; icon: "Italic"; foreground: Theme.GrHot }
        }
        PulseBorder {
            objectName: "TextPulse"
            x: 248; y: 282; width: 24; height: 3; color: "#FFFFFFFF"; enabled: false
        }
        PipetteButton { objectName: "TextPipette"; x: 342; y: 258; width: 25; height: 25; foreground: Theme.GrHot }
        FmxLabel { color: Theme.GrText; x: 245; y: 306; width: 130; height: 17; fontSize: 14; text: "Drop shadow"; enabled: false }
        OnOffSwitch { objectName: "TextShadow"; x: 245; y: 331; big: true; on: true; knob.x: 21 }
        FmxLabel { color: Theme.GrText; x: 24; y: 358; width: 200; height: 17; fontSize: 14; text: "Watermark / logo"; enabled: false }
        GrGhostButton { objectName: "TextWatermark"; x: 24; y: 382; width: 200; height: 40; text: "Load watermark..." }
        GrGhostButton { objectName: "TextCancel"; x: 236; y: 382; width: 133; height: 40; text: "Cancel" }
        GrPrimaryButton { objectName: "TextApply"; x: 24; y: 436; width: 342; height: 40; text: "Apply text/watermark" }

        Rectangle {
            objectName: "TextColourRect"
            x: 190; y: 256; width: 185; height: 171
            radius: 15
            color: Theme.GrPanel
            border.color: "#FF000000"
            border.width: 1
            visible: false
            CardShadow { anchors.fill: parent; z: -1 }
            HoverHandler { cursorShape: Qt.ArrowCursor }
            Item {
                anchors.fill: parent
                ColorPanel { objectName: "TextColourPanel"; x: 20; y: 7; width: 153; height: 161 }
            }
        }
    }
}
