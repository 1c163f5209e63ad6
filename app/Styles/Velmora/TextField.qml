// Every text box: the atlas frame "idle", or "focus" while it has the focus
// (neither with styleClass "bare"), and the placeholder at half opacity
// while the box is empty.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.TextField {
    id: control

    property bool hasFocus: activeFocus
    property string styleClass: ""

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            placeholder.implicitWidth + leftPadding + rightPadding,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(22, contentHeight + topPadding + bottomPadding)
    leftPadding: 5
    rightPadding: 5
    topPadding: 2
    bottomPadding: 2
    color: Theme.GrHot
    selectionColor: Theme.GrTextSelection
    selectedTextColor: color
    font.family: Theme.PlatformFont
    font.pixelSize: 12
    verticalAlignment: TextInput.AlignVCenter
    opacity: enabled ? 1 : 0.6

    cursorDelegate: Rectangle {
        id: caret
        property bool shown: true
        width: 1
        color: Theme.GrHot
        visible: control.cursorVisible && shown
        Timer {
            interval: 500
            repeat: true
            running: control.cursorVisible
            onRunningChanged: caret.shown = true
            onTriggered: caret.shown = !caret.shown
        }
    }

    background: Item {
        AtlasPart {
            objectName: "idle"
            anchors.fill: parent
            source: Qt.rect(253, 79, 40, 26)
            cap: 7
            visible: !control.hasFocus && control.styleClass !== "bare"
        }
        AtlasPart {
            objectName: "focus"
            anchors.fill: parent
            source: Qt.rect(253, 109, 40, 26)
            cap: 7
            visible: control.hasFocus && control.styleClass !== "bare"
        }
    }

    Text {
        id: placeholder
        objectName: "PART_Placeholder"
        x: control.leftPadding
        y: control.topPadding
        width: control.width - (control.leftPadding + control.rightPadding)
        height: control.height - (control.topPadding + control.bottomPadding)
        text: control.placeholderText
        font: control.font
        color: Theme.GrHot
        opacity: 0.5
        horizontalAlignment: control.horizontalAlignment
        verticalAlignment: control.verticalAlignment
        visible: control.length === 0
        elide: Text.ElideRight
    }

    HoverHandler { cursorShape: Qt.IBeamCursor }
}
