// The strips along the window's edges and corners that resize the frameless
// window: almost transparent, yet every one takes the pointer. The top-right
// square is only 5 x 5 because the close button lies in that corner. The
// edge strips stop where a corner square lies over them (it takes the
// pointer there anyway), so the window's rounded corners stay clear.
import QtQuick

Item {
    objectName: "ResizeStrips"
    anchors.fill: parent

    component Strip: Rectangle {
        property int cursor: Qt.ArrowCursor
        color: "#01F2F2F2"
        HoverHandler { cursorShape: parent.cursor }
    }

    Strip { objectName: "TopRect"; anchors.left: parent.left; anchors.right: parent.right; anchors.leftMargin: 14; anchors.rightMargin: 5; anchors.top: parent.top; height: 5; cursor: Qt.SizeVerCursor }
    Strip { objectName: "BottomRect"; anchors.left: parent.left; anchors.right: parent.right; anchors.leftMargin: 14; anchors.rightMargin: 14; anchors.bottom: parent.bottom; height: 5; cursor: Qt.SizeVerCursor }
    Strip { objectName: "LeftRect"; anchors.left: parent.left; anchors.top: parent.top; anchors.bottom: parent.bottom; anchors.topMargin: 14; anchors.bottomMargin: 14; width: 5; cursor: Qt.SizeHorCursor }
    Strip { objectName: "RightRect"; anchors.right: parent.right; anchors.top: parent.top; anchors.bottom: parent.bottom; anchors.topMargin: 5; anchors.bottomMargin: 14; width: 5; cursor: Qt.SizeHorCursor }
    Strip { objectName: "CornerNW"; anchors.left: parent.left; anchors.top: parent.top; width: 14; height: 14; color: "#00FFFFFF"; cursor: Qt.SizeFDiagCursor }
    Strip { objectName: "CornerNE"; anchors.right: parent.right; anchors.top: parent.top; width: 5; height: 5; color: "#00FFFFFF"; cursor: Qt.SizeBDiagCursor }
    Strip { objectName: "CornerSW"; anchors.left: parent.left; anchors.bottom: parent.bottom; width: 14; height: 14; color: "#00FFFFFF"; cursor: Qt.SizeBDiagCursor }
    Strip { objectName: "CornerSE"; anchors.right: parent.right; anchors.bottom: parent.bottom; width: 14; height: 14; color: "#00FFFFFF"; cursor: Qt.SizeFDiagCursor }
}
