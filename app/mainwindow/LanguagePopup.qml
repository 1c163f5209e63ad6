// The list of interface languages; the window code adds a row per language
// and places the list.
import QtQuick
import Grisaillerie

Rectangle {
    objectName: "LanguagePopup"
    width: 160
    height: 365
    radius: 10
    color: Theme.GrCard
    border.color: Theme.GrMenuBorder
    border.width: 2
    visible: false

    Column {
        objectName: "LanguageRows"
        x: 13
        y: 3
        width: parent.width - 26
    }
}
