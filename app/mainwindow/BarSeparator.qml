// The separator line between groups of main-bar buttons.
import QtQuick
import Grisaillerie

Rectangle {
    width: 1
    height: 29
    y: 12.5
    // Not quite opaque: the software renderer's offscreen grab loses the
    // window's transparent corners when a plain opaque rectangle is in it.
    color: Qt.rgba(Theme.GrLine.r, Theme.GrLine.g, Theme.GrLine.b, 254 / 255)
}
