// The in-window message panel: a message, an optional text input, a choice
// list and the OK and Cancel buttons, on a shade above every other overlay.
// The window code fills it, shows it and takes the answer.
import QtQuick
import QtQuick.Controls
import Grisaillerie
import Velmora

Shade {
    objectName: "MessageShade"
    color: "#80000000"
    z: 100

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: 380
        height: stack.height + 2 * 20 + 2 * border.width
        radius: 15
        color: Theme.GrPopup
        border.color: Theme.GrBorder
        border.width: 1

        Column {
            id: stack
            x: 21
            y: 21
            width: card.width - 2 * 21
            spacing: 16

            FmxText {
                objectName: "MessageText"
                width: stack.width
                height: implicitHeight
                fontSize: 14
                color: Theme.GrHot
                wrapMode: FmxText.WordWrap
            }

            TextField {
                objectName: "MessageInput"
                width: stack.width
                font.pixelSize: 14
                visible: false
            }

            ComboBox {
                objectName: "MessageChoice"
                width: stack.width
                height: 30
                visible: false
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }

            Row {
                anchors.right: parent.right
                spacing: 10

                GrGhostButton {
                    id: cancelButton
                    objectName: "MessageCancel"
                    width: 110
                    height: 36
                    visible: false
                    contentItem: FmxLabel {
                        objectName: "MessageCancelLabel"
                        text: "Cancel"
                        color: cancelButton.shownInk
                        fontSize: cancelButton.font.pixelSize
                        horizontalAlignment: FmxText.AlignHCenter
                    }
                }

                GrButton {
                    id: okButton
                    objectName: "MessageOk"
                    width: 110
                    height: 36
                    contentItem: FmxLabel {
                        objectName: "MessageOkLabel"
                        text: "OK"
                        color: okButton.shownInk
                        fontSize: okButton.font.pixelSize
                        horizontalAlignment: FmxText.AlignHCenter
                    }
                }
            }
        }
    }
}
