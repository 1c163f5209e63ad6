// The favourite star of an effect row: shown while its row is under the
// pointer, and always once the effect is pinned.
import QtQuick

Rectangle {
    property bool pinned: false
    property bool rowHot: false

    color: "transparent"
    visible: pinned || rowHot
}
