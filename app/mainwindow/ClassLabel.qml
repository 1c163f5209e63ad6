// A label that takes its look from its style class: "h16" panel headings,
// "p14" parameter names, "v14" parameter values (right-aligned), "s13"
// switch labels, "seg" in the UI font; "dim" rows use the dim row colour
// unless their row is under the pointer or selected. Values set on the
// label itself win over the class.
import QtQuick
import Grisaillerie

FmxLabel {
    property string styleClass: ""
    property bool rowHot: false

    fontSize: styleClass === "h16" ? 16 : styleClass === "p14" || styleClass === "v14" ? 14
              : styleClass === "s13" ? 13 : 12
    fontWeight: styleClass === "h16" ? 700 : 400
    fontFamily: styleClass === "seg" ? Theme.PlatformFont : "Inter"
    horizontalAlignment: styleClass === "v14" ? FmxText.AlignRight : FmxText.AlignLeft
    color: styleClass === "dim" && !rowHot ? Theme.GrRowDim : Theme.GrText
    width: styleClass === "p14" ? 156 : styleClass === "v14" ? 45 : styleClass === "s13" ? 135 : implicitWidth
    height: styleClass === "p14" || styleClass === "v14" || styleClass === "s13" ? 17 : implicitHeight
}
