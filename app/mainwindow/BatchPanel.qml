// The batch card: the pictures of a batch, where the results go, and a
// script to run instead of the current effect. The batch logic fills it,
// shows it and reads it.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Rectangle {
    id: card
    objectName: "BatchPanel"
    anchors.centerIn: parent
    width: 660
    height: 664
    radius: 15
    color: Theme.GrCard
    visible: false

    CardShadow { anchors.fill: parent; z: -1 }

    Item {
        anchors.fill: parent

        Rectangle {
            objectName: "BatchClose"
            x: 624
            y: 10
            width: 26
            height: 26
            radius: 6
            color: closeHover.hovered ? "#FFFF0000" : "#00FFFFFF"
            signal clicked()
            HoverHandler { id: closeHover; cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: parent.clicked() }
            FmxLabel {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                height: 26
                fontSize: 18
                color: closeHover.hovered ? "#FFFFFFFF" : Theme.GrHot
                horizontalAlignment: FmxText.AlignHCenter
                text: "x"
                enabled: false
            }
        }

        Item {
            x: 50
            y: 20
            width: 560
            height: 60
            FmxText {
                objectName: "BatchMessage"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                fontSize: 14
                color: Theme.GrHot
                horizontalAlignment: FmxText.AlignHCenter
                wrapMode: FmxText.WordWrap
                enabled: false
            }
        }

        GrGhostButton {
            objectName: "BatchAddFiles"; x: 40; y: 88; width: 186; height: 34
            ink: Theme.GrText; text: "Add files..."
        }
        GrGhostButton {
            objectName: "BatchAddFolder"; x: 237; y: 88; width: 186; height: 34
            ink: Theme.GrText; text: "Add folder..."
        }
        GrGhostButton {
            objectName: "BatchClear"; x: 434; y: 88; width: 186; height: 34
            ink: Theme.GrText; text: "Clear"
        }
        CheckBox {
            objectName: "BatchSubfolders"; x: 40; y: 136; width: 280; height: 22
            text: "Include subfolders"
        }
        FmxLabel {
            objectName: "BatchCount"; x: 340; y: 136; width: 280; height: 22
            fontSize: 13; color: Theme.GrHot; horizontalAlignment: FmxText.AlignRight; enabled: false
        }

        // One entry per path: its file name, the whole path as its tooltip.
        // A click selects or unselects an entry; several can be selected.
        ListBox {
            id: batchList
            objectName: "BatchList"
            x: 40
            y: 166
            width: 580
            height: 148
            property var selectedRows: []
            // Delete removes the selected entries; the batch logic does it.
            signal deletePressed()
            Keys.onDeletePressed: (event) => { event.accepted = true; deletePressed() }
            delegate: Rectangle {
                id: entry
                required property var modelData
                required property int index
                readonly property bool selected: batchList.selectedRows.indexOf(index) >= 0
                width: batchList.list.width
                height: name.implicitHeight + 4
                color: selected ? "#2E61B9D2" : "#00FFFFFF"
                radius: 6
                readonly property string toolTip: modelData.path
                ToolTip.visible: entryHover.hovered
                ToolTip.delay: 600
                ToolTip.text: toolTip
                // A plain text block: a file name is never translated.
                Text {
                    id: name
                    objectName: "BatchEntryName"
                    x: 4
                    y: 2
                    width: parent.width - 8
                    font.family: Theme.PlatformFont
                    font.pixelSize: 12
                    color: Theme.GrHot
                    elide: Text.ElideRight
                    text: entry.modelData.name
                }
                HoverHandler { id: entryHover }
                TapHandler {
                    onTapped: {
                        const rows = batchList.selectedRows.slice()
                        const at = rows.indexOf(entry.index)
                        if (at >= 0) rows.splice(at, 1); else rows.push(entry.index)
                        batchList.selectedRows = rows
                        batchList.forceActiveFocus()
                    }
                }
            }
            onModelChanged: selectedRows = []
        }

        GrGhostButton {
            objectName: "BatchRemove"; x: 420; y: 322; width: 200; height: 30
            ink: Theme.GrText; text: "Remove from list"
        }
        ButtonGroup { id: batchDest; objectName: "batchdest" }
        RadioButton {
            objectName: "BatchBeside"; x: 40; y: 362; width: 580; height: 22
            ButtonGroup.group: batchDest; text: "Save in the same folder"
        }
        RadioButton {
            objectName: "BatchToFolder"; x: 40; y: 396; width: 190; height: 22
            ButtonGroup.group: batchDest; text: "Save in this folder:"
        }
        TextField { objectName: "BatchDest"; x: 236; y: 392; width: 256; height: 30 }
        GrGhostButton {
            objectName: "BatchDestButton"; x: 500; y: 392; width: 120; height: 30
            ink: Theme.GrText; text: "Choose..."
        }
        Rectangle { x: 40; y: 436; width: 580; height: 1; color: Theme.GrTrackHot }
        GrGhostButton {
            objectName: "BatchCancelPre"; x: 40; y: 452; width: 280; height: 40; text: "Cancel batch"
        }
        GrPrimaryButton {
            objectName: "BatchStart"; x: 340; y: 452; width: 280; height: 40; text: "Start batch"
        }
        Rectangle { x: 40; y: 512; width: 580; height: 1; color: Theme.GrTrackHot }
        FmxLabel {
            x: 40; y: 524; width: 580; height: 18; fontSize: 12; color: Theme.GrRowDim
            horizontalAlignment: FmxText.AlignHCenter; enabled: false
            text: "Advanced: run a script instead of the current effect"
        }
        GrGhostButton {
            objectName: "BatchLoadScript"; x: 230; y: 548; width: 200; height: 32
            ink: Theme.GrText; text: "Load script..."
        }
        FmxLabel {
            x: 40; y: 590; width: 580; height: 16; fontSize: 12; color: Theme.GrRowDim
            horizontalAlignment: FmxText.AlignHCenter; enabled: false
            text: "...or pick an embedded script:"
        }
        ComboBox {
            objectName: "BatchScripts"; x: 170; y: 612; width: 320; height: 28
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }

    // Drops of any kind are answered with the copy effect; the batch logic
    // takes what was dropped from droppedUrls.
    DropArea {
        objectName: "BatchDrop"
        anchors.fill: parent
        property var droppedUrls: []
        signal filesDropped()
        onEntered: (drag) => { drag.accepted = true; drag.action = Qt.CopyAction }
        onPositionChanged: (drag) => { drag.accepted = true; drag.action = Qt.CopyAction }
        onDropped: (drop) => { drop.action = Qt.CopyAction; drop.accept(); droppedUrls = drop.urls; filesDropped() }
    }
}
