// The tick of the light theme's check box: the outline stretched to 11 x 11
// (each axis on its own).
import QtQuick

Canvas {
    id: mark

    property color fill: "#FF2A7FB0"

    width: 11
    height: 11
    onFillChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.scale(width / 141.37, height / 140.84)
        ctx.beginPath()
        ctx.moveTo(0, 82.27)
        ctx.lineTo(19.61, 59.6)
        ctx.lineTo(51.6, 98.08)
        ctx.lineTo(122.36, 0)
        ctx.lineTo(141.37, 14.41)
        ctx.lineTo(50.89, 140.84)
        ctx.closePath()
        ctx.fillStyle = mark.fill
        ctx.fill()
    }
}
