// A thin line across the main menu.
import QtQuick
import Grisaillerie

Rectangle {
    width: 353
    height: 1
    color: Theme.GrMenuLine
}
