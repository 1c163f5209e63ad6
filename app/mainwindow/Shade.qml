// A full-window shade that dims everything below it and takes every pointer
// event over the whole window; hidden until its window code shows it.
import QtQuick

Rectangle {
    anchors.fill: parent
    color: "#64000000"
    visible: false

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => wheel.accepted = true
    }
}
