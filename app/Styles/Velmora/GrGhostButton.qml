// A quiet button: no face, a thin line, a faint wash under the pointer.
import QtQuick
import Grisaillerie

GrButton {
    face: "#00FFFFFF"
    hotFace: Theme.GrGhostHot
    ink: Theme.GrGhostText
    hotInk: Theme.GrButtonTextHot
    line: Theme.GrGhostLine
    lineWidth: 1.5
}
