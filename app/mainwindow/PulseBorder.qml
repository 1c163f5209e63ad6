// A border that pulses while it carries the pulse class: its opacity runs
// from 0 to 1 over 2.5 s and back, again and again, but only while it is on
// screen: a hidden pulse would keep the window drawing frames for nothing.
import QtQuick

Rectangle {
    id: border

    property bool pulse: true

    SequentialAnimation on opacity {
        running: border.pulse && border.visible
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 2500 }
        NumberAnimation { from: 1; to: 0; duration: 2500 }
        onRunningChanged: if (!running) border.opacity = 1
    }
}
