// Every scroll bar: 8 units across. A vertical bar has line buttons with
// chevrons at both ends; a horizontal one only its track and thumb. The
// track beside the thumb pages.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.ScrollBar {
    id: control

    readonly property real arrowLength: vertical ? 16 : 0

    implicitWidth: vertical ? 8 : 100
    implicitHeight: vertical ? 100 : 8
    topPadding: arrowLength
    bottomPadding: arrowLength
    minimumSize: vertical ? 16 / Math.max(1, availableHeight) : 16 / Math.max(1, availableWidth)
    stepSize: 0.05

    background: Item {
        Rectangle {
            objectName: "track"
            x: 0
            y: control.arrowLength
            width: parent.width
            height: parent.height - 2 * control.arrowLength
            radius: 4
            color: Theme.GrScrollTrack
        }
        // The track beside the thumb pages towards the press.
        GrScrollPage {
            objectName: "PART_PageButton"
            x: 0
            y: control.arrowLength
            width: parent.width
            height: parent.height - 2 * control.arrowLength
            onClicked: {
                const before = control.vertical ? pressY + y < control.contentItem.y : pressX < control.contentItem.x
                control.position = before ? Math.max(0, control.position - control.size)
                                          : Math.min(1 - control.size, control.position + control.size)
            }
        }
    }

    contentItem: GrScrollThumb {
        horizontal: !control.vertical
        implicitWidth: control.vertical ? 8 : 16
        implicitHeight: control.vertical ? 16 : 8
    }

    GrScrollArrow {
        objectName: "PART_LineUpButton"
        visible: control.vertical
        width: control.width
        onClicked: control.decrease()
        contentItem: Item {
            AtlasPart { anchors.centerIn: parent; width: 18; height: 14; source: Qt.rect(190, 117, 18, 14) }
        }
    }
    GrScrollArrow {
        objectName: "PART_LineDownButton"
        visible: control.vertical
        y: control.height - height
        width: control.width
        onClicked: control.increase()
        contentItem: Item {
            AtlasPart { anchors.centerIn: parent; width: 18; height: 14; source: Qt.rect(190, 140, 18, 14) }
        }
    }
}
