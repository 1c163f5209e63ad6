// The track beside a scroll bar's thumb: it takes the clicks that page and
// draws nothing.
import QtQuick
import QtQuick.Templates as T

T.AbstractButton {
    focusPolicy: Qt.NoFocus
    autoRepeat: true
    background: Rectangle { color: "#00FFFFFF" }
}
