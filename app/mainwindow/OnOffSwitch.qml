// An on/off switch: a rounded track with a sliding knob (the big variant is
// 40 x 20 with an 18-px knob). The window code paints it on or off (the
// accent track with a white knob, or the off track with a grey one) and
// places the knob; the knob slides in 50 ms.
import QtQuick
import Grisaillerie

Rectangle {
    id: track

    property bool big: false
    property bool on: false
    property alias knob: knob
    signal pressed()

    width: big ? 40 : 38
    height: big ? 20 : 18
    radius: big ? 9 : 8
    color: on ? Theme.GrAccent : Theme.GrSwitchOff

    Item {
        anchors.fill: parent
        Rectangle {
            id: knob
            width: track.big ? 18 : 16
            height: width
            radius: width / 2
            y: 1
            x: 2
            color: track.on ? "#FFFFFFFF" : "#FF808080"
            Behavior on x { NumberAnimation { duration: 50 } }
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
    TapHandler { onPressedChanged: if (pressed) track.pressed() }
}
