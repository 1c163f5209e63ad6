// The program bar: the 25-px strip along the top that serves as the
// window's title bar. It carries the progress display of long runs (bar,
// percentage, effect name, pause button), the theme switch and the window
// buttons. Its background is transparent but takes the pointer, so the
// whole strip can be grabbed to move the window.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Rectangle {
    id: bar
    objectName: "ProgramBarRect"
    height: 25
    color: "#00314158"

    Rectangle {
        id: progressBar
        objectName: "ProgressBarRect"
        property bool transitions: true
        x: 12
        y: 5
        width: 0
        height: 25
        radius: 12.5
        color: "#FFFFFFFF"
        opacity: Theme.GrProgressOpacity
        visible: false
        Behavior on width { enabled: progressBar.transitions; NumberAnimation { duration: 200 } }
    }

    FmxLabel {
        id: progressLabel
        objectName: "ProgressLabel"
        property bool transitions: true
        x: 12
        y: 5
        width: 60
        height: 25
        fontSize: 13
        color: Theme.GrProgressText
        horizontalAlignment: FmxText.AlignHCenter
        visible: false
        Behavior on x { enabled: progressLabel.transitions; NumberAnimation { duration: 200 } }
        Behavior on opacity { enabled: progressLabel.transitions; NumberAnimation { duration: 1300 } }
    }

    FmxLabel {
        id: progressName
        objectName: "ProgressNameLabel"
        property bool transitions: true
        x: 12
        y: 5
        height: 25
        fontSize: 13
        color: Theme.GrProgressText
        horizontalAlignment: FmxText.AlignRight
        visible: false
        Behavior on x { enabled: progressName.transitions; NumberAnimation { duration: 200 } }
        Behavior on opacity { enabled: progressName.transitions; NumberAnimation { duration: 600 } }
    }

    Rectangle {
        id: pauseRect
        objectName: "PauseRect"
        signal pressed()
        y: 6
        width: 70
        height: 23
        radius: 11.5
        color: Theme.GrTrack
        visible: false

        Item {
            anchors.fill: parent
            SvgIcon {
                objectName: "PauseSvg"
                x: 9
                y: 6.5
                width: 10
                height: 10
                icon: "PauseSvg"
                foreground: Theme.GrText
            }
            FmxLabel {
                objectName: "PauseLabel"
                x: 24
                height: 23
                fontSize: 13
                color: Theme.GrText
                text: "Pause"
            }
        }

        HoverHandler { cursorShape: Qt.PointingHandCursor }
        TapHandler { onPressedChanged: if (pressed) pauseRect.pressed() }
    }

    SvgIcon {
        id: sun
        objectName: "Sunsvg"
        property string toolTip: "Switch to light mode"
        signal pressed()
        property real rightOffset: 123
        x: bar.width - rightOffset - width
        y: 8
        width: 18
        height: 18
        icon: "Sunsvg"
        fillBounds: true
        opacity: 0.7
        foreground: Theme.GrText
        ToolTip.visible: sunHover.hovered
        ToolTip.delay: 600
        ToolTip.text: toolTip
        HoverHandler { id: sunHover; cursorShape: Qt.PointingHandCursor }
        TapHandler {
            acceptedButtons: Qt.AllButtons
            onPressedChanged: if (pressed) sun.pressed()
        }
    }

    GrWindowButton {
        id: minButton
        objectName: "MinSpeedButton"
        property real rightOffset: 75
        x: bar.width - rightOffset - width
        y: -5
        contentItem: Item {
            SvgIcon {
                x: 9
                y: 11
                width: 20
                height: 20
                icon: "MinButton"
                foreground: minButton.hot ? "#FFFFFFFF" : Theme.GrText
            }
        }
    }

    GrWindowButton {
        id: maxButton
        objectName: "MaxSpeedButton"
        property real rightOffset: 35
        x: bar.width - rightOffset - width
        y: -5
        contentItem: Item {
            SvgIcon {
                objectName: "MaxButtonIcon"
                x: 11
                y: 13
                width: 16
                height: 16
                icon: "MaximizeButton"
                fillBounds: true
                foreground: maxButton.hot ? "#FFFFFFFF" : Theme.GrText
            }
        }
    }

    GrWindowButton {
        id: closeButton
        objectName: "CloseSpeedButton"
        property real rightOffset: -5
        x: bar.width - rightOffset - width
        y: -5
        styleClass: "close"
        // Only the top-right corner is rounded, like the window's corner: a
        // rounded face larger than the button, cut to the button.
        background: Item {
            clip: true
            Rectangle {
                y: 0
                x: -15
                width: parent.width + 15
                height: parent.height + 15
                radius: 15
                color: closeButton.hot ? "#FFFF0303" : "#01FF0303"
            }
        }
        contentItem: Item {
            SvgIcon {
                x: 9
                y: 11
                width: 20
                height: 20
                icon: "CloseButton"
                foreground: closeButton.hot ? "#FFFFFFFF" : Theme.GrText
            }
        }
    }
}
