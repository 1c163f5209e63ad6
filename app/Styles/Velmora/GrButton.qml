// The dialogs' button: a rounded face that lightens under the pointer.
// GrPrimaryButton and GrGhostButton are built on it and change its colours.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.Button {
    id: control

    // The states that the look follows; a picture of the looks may set them.
    property bool hot: hovered
    property string styleClass: ""

    property color face: Theme.GrButtonFace
    property color hotFace: Theme.GrButtonHot
    property color ink: Theme.GrText
    property color hotInk: Theme.GrButtonTextHot
    property color line: "transparent"
    property real lineWidth: 0

    readonly property color shownFace: hot ? hotFace : face
    readonly property color shownInk: hot || down ? hotInk : ink

    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    padding: 2
    hoverEnabled: true
    font.family: "Inter"
    font.pixelSize: 16
    opacity: enabled ? 1 : 0.6

    background: Rectangle {
        objectName: "bg"
        radius: 15
        color: control.shownFace
        border.color: control.line
        border.width: control.lineWidth
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    contentItem: FmxLabel {
        text: control.text
        color: control.shownInk
        fontFamily: control.font.family
        fontSize: control.font.pixelSize
        fontWeight: control.font.bold ? 700 : 400
        horizontalAlignment: FmxText.AlignHCenter
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
