// The affirmative button of a dialog: the accent face with bold dark text.
import QtQuick
import Grisaillerie

GrButton {
    face: Theme.GrAccent
    hotFace: Theme.GrAccentHot
    ink: Theme.GrPrimaryText
    hotInk: Theme.GrPrimaryTextHot
    font.bold: true
}
