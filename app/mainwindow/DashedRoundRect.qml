// A dashed rounded outline drawn inside the item's bounds.
import QtQuick

Canvas {
    id: outline
    property color strokeColour: "#FF4B5563"
    property real thickness: 2
    property real radius: 20

    onStrokeColourChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const inset = thickness / 2
        const w = width - thickness, h = height - thickness
        const r = Math.min(radius, w / 2, h / 2)
        ctx.strokeStyle = strokeColour
        ctx.lineWidth = thickness
        ctx.setLineDash([3, 3])
        ctx.beginPath()
        ctx.roundedRect(inset, inset, w, h, r, r)
        ctx.stroke()
    }
}
