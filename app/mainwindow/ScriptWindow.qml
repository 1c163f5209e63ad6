// The script editor: a frameless window of its own over the main window,
// holding the editor card (the script text, the insert panel, the example
// list, the file buttons and the run display), the compact progress panel
// shown while a script runs, the help panel and the context menu. Its C++
// class drives every named element.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Window {
    id: scriptWindow
    objectName: "ScriptWindow"
    flags: Qt.Tool | Qt.FramelessWindowHint
    color: "transparent"
    title: "Script Editor"
    width: 829
    height: 777

    // The interface zoom; the content is scaled by it.
    property real zoom: 1

    component InsertHeader: FmxLabel {
        x: 593 - 584
        width: 192
        height: 15
        fontSize: 11
        fontWeight: 700
        fontFamily: "Inter"
        color: Theme.GrHot
        enabled: false
    }
    component InsertRow: GrGhostButton {
        property string syntax: ""
        x: 589 - 584
        width: 200
        height: 28
        font.pixelSize: 13
        ink: Theme.GrText
        ToolTip.visible: hovered && syntax !== ""
        ToolTip.delay: 600
        ToolTip.text: syntax
    }
    component TitleIcon: Item {
        id: titleIcon
        property string icon: ""
        property string toolTip: ""
        signal activated()
        y: 0
        height: 45
        ToolTip.visible: iconHover.hovered
        ToolTip.delay: 600
        ToolTip.text: toolTip
        HoverHandler { id: iconHover; cursorShape: Qt.PointingHandCursor }
        // Pressed here, the title bar does not start moving the window.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            onReleased: (mouse) => { if (mouse.x >= 0 && mouse.y >= 0 && mouse.x < width && mouse.y < height) titleIcon.activated() }
        }
        SvgIcon {
            anchors.centerIn: parent
            width: titleIcon.width
            height: titleIcon.width
            icon: titleIcon.icon
            tint: Theme.GrProgressText
            enabled: false
        }
    }

    Item {
        objectName: "ScriptZoom"
        width: 829
        height: 777
        transform: Scale { xScale: scriptWindow.zoom; yScale: scriptWindow.zoom }

        Item {
            objectName: "ScriptPanel"
            width: 829
            height: 777

            Rectangle {
                id: card
                objectName: "ScriptCard"
                x: 10
                y: 10
                width: 804
                height: 750
                radius: 15
                color: Theme.GrPanel

                CardShadow { anchors.fill: parent; z: -1 }

                Item {
                    objectName: "ScriptTitleBar"
                    x: 0
                    y: 0
                    width: 804
                    height: 45
                    HoverHandler { cursorShape: Qt.SizeAllCursor }
                    MouseArea {
                        objectName: "ScriptTitleDrag"
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton
                        onPressed: scriptWindow.startSystemMove()
                    }
                    FmxLabel {
                        objectName: "ScriptTitle"
                        x: 15
                        width: 600
                        height: 45
                        fontFamily: "Inter"
                        fontSize: 16
                        color: "#FFFFFFFF"
                        text: "Script Editor"
                        enabled: false
                    }
                    TitleIcon {
                        objectName: "ScriptHelpIcon"
                        x: 734
                        width: 25
                        icon: "ScriptHelp"
                        toolTip: "Show Script Help"
                    }
                    TitleIcon {
                        objectName: "ScriptCloseIcon"
                        x: 771
                        width: 19
                        icon: "ScriptClose"
                        toolTip: "Close"
                    }
                }

                Item {
                    objectName: "ScriptEditorPanel"
                    x: 5
                    y: 45
                    width: 574
                    height: 615
                    clip: true

                    AtlasPart { anchors.fill: parent; source: Qt.rect(253, 79, 40, 26); cap: 7; visible: !memo.activeFocus }
                    AtlasPart { anchors.fill: parent; source: Qt.rect(253, 109, 40, 26); cap: 7; visible: memo.activeFocus }
                    ScrollView {
                        objectName: "ScriptMemoScroll"
                        anchors.fill: parent
                        TextArea {
                            id: memo
                            objectName: "ScriptMemo"
                            font.family: "Consolas"
                            font.pixelSize: 14
                            leftPadding: 2
                            topPadding: 3
                            rightPadding: 2
                            bottomPadding: 2
                            wrapMode: TextEdit.NoWrap
                            background: null
                            selectByMouse: true
                            persistentSelection: true
                            textFormat: TextEdit.PlainText
                            color: "#FFAAFFAA"
                        }
                    }
                    Item {
                        objectName: "ScriptCubeLayer"
                        anchors.fill: parent
                        enabled: false
                    }
                    Rectangle {
                        objectName: "ScriptEditorBorder"
                        anchors.fill: parent
                        color: "transparent"
                        border.color: "#FFB9C4D2"
                        border.width: 1
                        radius: 4
                        visible: false
                        enabled: false
                    }
                }

                FmxLabel {
                    objectName: "ScriptInsertLabel"
                    x: 584
                    y: 50
                    width: 210
                    height: 25
                    fontSize: 12
                    text: "Insert command"
                    enabled: false
                }

                Item {
                    objectName: "ScriptInsertPanel"
                    x: 584
                    y: 75
                    width: 215
                    height: 580

                    InsertHeader { y: 2; text: "EFFECT" }
                    InsertRow { objectName: "InsertEffectcurrent"; y: 22; text: "Effect (current)"; syntax: "EFFECT <id> <P1> <P2> <P3> <P4> <P5>" }
                    InsertRow { objectName: "InsertBlend"; y: 54; text: "Blend"; syntax: "BLEND <slot> <opacity> [<mode>]" }
                    InsertHeader { y: 90; text: "SLOTS" }
                    InsertRow { objectName: "InsertSave"; y: 110; text: "Save"; syntax: "SAVE <slot>" }
                    InsertRow { objectName: "InsertLoad"; y: 142; text: "Load"; syntax: "LOAD <slot>" }
                    InsertRow { objectName: "InsertSwap"; y: 174; text: "Swap"; syntax: "SWAP" }
                    InsertHeader { y: 210; text: "CANVAS" }
                    InsertRow { objectName: "InsertReset"; y: 230; text: "Reset"; syntax: "RESET" }
                    InsertRow { objectName: "InsertClear"; y: 262; text: "Clear"; syntax: "CLEAR" }
                    InsertRow { objectName: "InsertDonotclear"; y: 294; text: "Do not clear"; syntax: "NOCLEAR" }
                    InsertRow { objectName: "InsertResize"; y: 326; text: "Resize"; syntax: "RESIZE <width> <height>" }
                    InsertHeader { y: 362; text: "FINALIZE" }
                    InsertRow { objectName: "InsertTexture"; y: 382; text: "Texture"; syntax: "TEXTURE [#N] [<strength> <scale>]" }
                    InsertRow { objectName: "InsertFrame"; y: 414; text: "Frame"; syntax: "FRAME [#N] [<margin> [<color>]]" }
                    InsertRow { objectName: "InsertFramebrushstrokes"; y: 446; text: "Frame (brushstrokes)"; syntax: "FRAME brushstrokes <width> [<color>] [brush=<N>]" }
                    InsertRow { objectName: "InsertText"; y: 478; text: "Text"; syntax: "TEXT <x> <y> '<string>' [options]" }
                    InsertRow { objectName: "InsertWatermark"; y: 510; text: "Watermark"; syntax: "WATERMARK <x> <y> '<image file>' [width=<w>] [alpha=<a>]" }
                    InsertRow { objectName: "InsertFont"; y: 542; text: "Font"; syntax: "FONT <name> <size> [<style>] [<color>]" }
                }

                FmxLabel {
                    objectName: "ScriptComboLabel"
                    x: 15
                    y: 672
                    width: 95
                    height: 22
                    fontSize: 12
                    text: "Script"
                    enabled: false
                }
                ComboBox {
                    objectName: "ScriptCombo"
                    x: 102
                    y: 670
                    width: 477
                    height: 26
                    font.pixelSize: 12
                    currentIndex: -1
                    displayText: currentIndex >= 0 ? currentText : ""
                    signal chosen()
                    onActivated: chosen()
                }

                GrButton { objectName: "ScriptOpen"; x: 15; y: 705; width: 120; height: 34; text: "Open..." }
                GrButton { objectName: "ScriptSave"; x: 147; y: 705; width: 166; height: 34; text: "Save as..." }

                FmxLabel {
                    objectName: "ScriptStatus"
                    x: 315
                    y: 705
                    width: 178
                    height: 33
                    clip: true
                    fontSize: 12
                    wrapMode: FmxText.WordWrap
                    enabled: false
                }

                Item {
                    objectName: "ScriptProgress"
                    x: 318
                    y: 705
                    width: 175
                    height: 33
                    visible: false
                    property real fill: 0
                    Item {
                        width: parent.fill
                        height: parent.height
                        clip: true
                        Rectangle {
                            anchors.fill: parent
                            color: Theme.GrProgressText
                            opacity: 0.8
                        }
                        FmxText {
                            objectName: "ScriptProgressText"
                            x: -3
                            width: 178
                            height: 33
                            fontSize: 12
                            wrapMode: FmxText.WordWrap
                            enabled: false
                        }
                    }
                }
                GrGhostButton { objectName: "ScriptClose"; x: 507; y: 705; width: 120; height: 34; ink: Theme.GrText; text: "Close" }
                GrGhostButton { objectName: "ScriptMinimize"; x: 507; y: 705; width: 120; height: 34; ink: Theme.GrText; text: "Minimize"; visible: false }
                GrPrimaryButton { objectName: "ScriptRun"; x: 639; y: 705; width: 150; height: 34; text: "Run" }
                GrGhostButton { objectName: "ScriptCancel"; x: 639; y: 705; width: 150; height: 34; ink: Theme.GrText; text: "Cancel"; visible: false }

                Rectangle {
                    objectName: "ScriptHelp"
                    x: 195
                    y: 40
                    width: 614
                    height: 672
                    radius: 15
                    border.color: "#FF000000"
                    border.width: 1
                    color: "#FF1E293B"
                    visible: false

                    CardShadow { anchors.fill: parent; z: -1 }

                    AtlasPart { x: 7; y: 7; width: 600; height: 585; source: Qt.rect(253, 79, 40, 26); cap: 7; enabled: false }
                    Flickable {
                        id: helpScroll
                        objectName: "ScriptHelpScroll"
                        x: 9
                        y: 9
                        width: 596
                        height: 581
                        clip: true
                        contentWidth: 580
                        activeFocusOnTab: true
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar { }
                        Item {
                            id: helpPage
                            objectName: "ScriptHelpPage"
                            width: 580
                            // One entry per line: text, colour, bold.
                            property var runs: []
                            // One entry per linked keyword: name, left, top, width, line.
                            property var links: []
                            signal linkPressed(int line)
                            Repeater {
                                model: helpPage.runs
                                Text {
                                    required property var modelData
                                    required property int index
                                    y: index * 18
                                    height: 18
                                    text: modelData.text
                                    color: modelData.color
                                    font.family: "Courier New"
                                    font.pixelSize: 16
                                    font.bold: modelData.bold
                                    textFormat: Text.PlainText
                                    verticalAlignment: Text.AlignVCenter
                                }
                            }
                            Repeater {
                                model: helpPage.links
                                Item {
                                    required property var modelData
                                    objectName: "Help" + modelData.name
                                    x: modelData.left
                                    y: modelData.top
                                    width: modelData.width
                                    height: 18
                                    signal pressed()
                                    onPressed: helpPage.linkPressed(modelData.line)
                                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                                    MouseArea { anchors.fill: parent; onPressed: parent.pressed() }
                                }
                            }
                        }
                    }
                    GrButton { objectName: "ScriptHelpClose"; x: 202; y: 616; width: 200; height: 33; text: "Close" }
                    Rectangle {
                        objectName: "ScriptHelpTop"
                        x: 543
                        y: 539
                        width: 44
                        height: 44
                        radius: 22
                        color: "#CC475569"
                        visible: helpScroll.contentY > 24
                        signal released()
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        MouseArea { anchors.fill: parent; onReleased: parent.released() }
                        Canvas {
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            enabled: false
                            onPaint: {
                                const g = getContext("2d");
                                g.fillStyle = "#FFFFFF";
                                g.beginPath();
                                g.moveTo(10, 2); g.lineTo(18, 10); g.lineTo(13, 10); g.lineTo(13, 18);
                                g.lineTo(7, 18); g.lineTo(7, 10); g.lineTo(2, 10); g.closePath();
                                g.fill();
                            }
                        }
                    }
                }
            }

            Rectangle {
                objectName: "ScriptCompact"
                x: 0
                y: 0
                width: 344
                height: 136
                radius: 8
                color: "#FF1F2937"
                visible: false

                CardShadow { anchors.fill: parent; z: -1; radius: 8 }
                MouseArea {
                    objectName: "ScriptCompactDrag"
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton
                    onPressed: scriptWindow.startSystemMove()
                }
                FmxLabel {
                    objectName: "ScriptCompactLabel"
                    x: 16
                    y: 12
                    width: 288
                    height: 20
                    fontSize: 12
                    enabled: false
                }
                Rectangle {
                    x: 16
                    y: 38
                    width: 288
                    height: 16
                    radius: 3
                    color: Theme.GrTrack
                    Rectangle {
                        objectName: "ScriptCompactFill"
                        width: 0
                        height: 16
                        radius: 3
                        color: Theme.GrProgressText
                        opacity: 0.8
                    }
                }
                GrGhostButton { objectName: "ScriptMiniCancel"; x: 16; y: 66; width: 140; height: 34; ink: Theme.GrText; text: "Cancel" }
                GrPrimaryButton { objectName: "ScriptRestore"; x: 164; y: 66; width: 140; height: 34; text: "Restore" }
            }

            Rectangle {
                objectName: "ScriptMenu"
                width: 172
                height: 124
                radius: 6
                border.width: 1
                color: "#FF314158"
                border.color: "#FF42526A"
                visible: false
                z: 50

                Column {
                    x: 1
                    y: 6
                    Repeater {
                        model: ["Cut", "Copy", "Paste", "Select all"]
                        Rectangle {
                            id: menuRow
                            required property string modelData
                            objectName: "ScriptMenu" + modelData.replace(" ", "")
                            width: 170
                            height: 28
                            color: rowHover.hovered ? (Theme.GrLight ? "#FFE9EEF6" : "#FF3D506B") : "transparent"
                            signal clicked()
                            HoverHandler { id: rowHover }
                            MouseArea { anchors.fill: parent; onClicked: menuRow.clicked() }
                            FmxLabel {
                                objectName: "ScriptMenuText"
                                x: 14
                                width: 150
                                height: 28
                                fontSize: 13
                                text: menuRow.modelData
                                enabled: false
                            }
                        }
                    }
                }
            }

            // In-window notices are shown over this layer.
            Item {
                objectName: "ScriptDialogHost"
                anchors.fill: parent
                z: 55
            }

            Rectangle {
                objectName: "ScriptFocusFrame"
                color: "transparent"
                border.color: "#FF3B9AE1"
                border.width: 2
                radius: 15
                visible: false
                enabled: false
                z: 60
            }
        }
    }
}
