// The program's one message box: a plain message with OK, or a question with
// Yes and No. SystemLocale::Confirm fills it in, places it over its owner and
// waits for answered().
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Grisaillerie

Window {
    id: box
    objectName: "MessageBox"
    property string message
    property bool ask: false
    property string okText: "OK"
    property string yesText: "Yes"
    property string noText: "No"
    property bool done: false
    property bool yesAnswer: false
    signal answered(bool yes)

    function answer(yes) {
        if (done)
            return
        done = true
        yesAnswer = yes
        answered(yes)
        close()
    }

    flags: Qt.Dialog
    modality: Qt.WindowModal
    color: Theme.GrPopup
    width: Math.max(300, Math.min(560, text.implicitWidth + 48))
    height: text.height + buttons.height + 64
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    onClosing: answer(!ask)

    Item {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: box.answer(!box.ask)
        Keys.onReturnPressed: box.answer(true)
        Keys.onEnterPressed: box.answer(true)

        Text {
            id: text
            objectName: "MessageText"
            x: 24
            y: 24
            width: Math.min(implicitWidth, 512)
            text: box.message
            wrapMode: Text.Wrap
            color: Theme.GrText
            font.family: Theme.PlatformFont
            font.pixelSize: 13
        }

        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            spacing: 8

            Button {
                objectName: "YesButton"
                text: box.ask ? box.yesText : box.okText
                onClicked: box.answer(true)
            }
            Button {
                objectName: "NoButton"
                visible: box.ask
                text: box.noText
                onClicked: box.answer(false)
            }
        }
    }
}
