// The header of an expander: its content with a chevron at the right, down
// while collapsed and up while expanded; lights up under the pointer.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.Button {
    id: control

    property bool hot: hovered

    checkable: true
    hoverEnabled: true
    implicitWidth: implicitContentWidth + 27
    height: 25
    padding: 0

    background: Rectangle { color: "#00FFFFFF" }

    // The title keeps clear of the chevron: a long one is set smaller
    // rather than run under it.
    contentItem: Item {
        implicitWidth: title.implicitWidth
        implicitHeight: title.implicitHeight
        FmxLabel {
            id: title
            objectName: "title"
            width: parent.width - 27
            height: parent.height
            text: control.text
            fontFamily: control.font.family
            fontSize: control.font.pixelSize
            color: control.hot ? Theme.GrHover : control.palette.buttonText
        }
    }

    Item {
        anchors.right: parent.right
        width: 25
        height: 25
        AtlasPart {
            objectName: "collapsed"
            x: 3; y: 5; width: 18; height: 14
            source: Qt.rect(190, 140, 18, 14)
            visible: !control.checked
        }
        AtlasPart {
            objectName: "expanded"
            x: 3; y: 5; width: 18; height: 14
            source: Qt.rect(190, 117, 18, 14)
            visible: control.checked
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
