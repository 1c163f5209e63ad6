// A vertically scrolling box: its scroll bar at the right, shown only when
// the content is taller than the box; it never scrolls sideways.
import QtQuick
import QtQuick.Templates as T

T.ScrollView {
    id: control

    implicitWidth: 100
    implicitHeight: Math.max(implicitBackgroundHeight, contentHeight + topPadding + bottomPadding)
    rightPadding: T.ScrollBar.vertical && T.ScrollBar.vertical.visible ? T.ScrollBar.vertical.width : 0
    contentWidth: availableWidth

    T.ScrollBar.vertical: ScrollBar {
        objectName: "PART_VerticalScrollBar"
        parent: control
        x: control.width - width
        y: control.topPadding
        height: control.availableHeight
        // Shown only while the content is taller than the box.
        visible: size > 0 && size < 1
    }
}
