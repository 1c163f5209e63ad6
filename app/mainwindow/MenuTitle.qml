// A title of the main menu ("FILE", "EDIT", "HELP").
import QtQuick
import Grisaillerie

FmxLabel {
    x: 20
    height: 17
    fontSize: 16
    fontWeight: 700
    color: Theme.GrMenuTitle
}
