// The interface-size card, centred over the window: the size as text, a
// slider from 50 to 150 % in steps of 5, OK and a close cross. No shade: the
// rest of the window stays usable around it. The window code drives it.
import QtQuick
import QtQuick.Templates as T
import Grisaillerie
import Velmora

Rectangle {
    objectName: "ZoomWindow"
    anchors.centerIn: parent
    width: 320
    height: 132
    radius: 15
    color: Theme.GrCard
    border.color: Theme.GrMenuBorder
    border.width: 2
    visible: false

    // The canvas starts at the frame's outer corner.
    Item {
        anchors.fill: parent
        anchors.margins: -2

        FmxLabel {
            objectName: "ZoomValue"
            x: 24
            y: 16
            width: 262
            height: 22
            fontSize: 16
        }

        CloseCross {
            objectName: "ZoomClose"
            x: 288
            y: 6
            width: 24
            height: 24
            radius: 5
        }

        GrTrackBar {
            objectName: "ZoomTrack"
            x: 24
            y: 52
            width: 272
            from: 50
            to: 150
            stepSize: 5
            snapMode: T.Slider.SnapAlways
            value: 100
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }

        GrButton {
            objectName: "ZoomOk"
            x: 127
            y: 90
            width: 66
            height: 28
            text: "OK"
        }
    }
}
