// A horizontally scrolling strip: its slim bar lies over the lower edge of
// the content (1 unit above it, 4 short of the right end) and takes no room.
import QtQuick
import QtQuick.Templates as T

T.ScrollView {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth, contentWidth + leftPadding + rightPadding)
    implicitHeight: 40
    contentHeight: availableHeight

    T.ScrollBar.horizontal: ScrollBar {
        objectName: "PART_HorizontalScrollBar"
        parent: control
        x: 0
        y: control.height - height - 1
        width: control.width - 4
        // Shown only while the content is wider than the strip.
        visible: size > 0 && size < 1
    }
}
