// The track bar: a thin track, the accent fill up to the middle of the
// thumb (sized by FmxTrackBar) and the thumb of 21 units.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie

T.Slider {
    id: control

    implicitWidth: 100
    implicitHeight: 21
    from: 0
    to: 100
    padding: 0
    opacity: enabled ? 1 : 0.6

    FmxTrackBar.highlight: highlight

    background: Item {
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 4
            radius: 2
            color: Theme.GrTrack
        }
        Rectangle {
            id: highlight
            objectName: "highlight"
            anchors.verticalCenter: parent.verticalCenter
            height: 4
            radius: 2
            color: Theme.GrAccent
        }
    }

    handle: GrTrackThumb {
        objectName: "thumb"
        width: 21
        height: 21
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
