// The box that replaces a value label while its value is typed in place:
// Enter and leaving the box commit, Escape does not.
import QtQuick
import QtQuick.Controls
import Grisaillerie

TextField {
    id: box

    signal commit()
    signal cancel()
    property bool hadFocus: false

    horizontalAlignment: TextInput.AlignRight
    height: 24
    topPadding: 1
    bottomPadding: 1
    leftPadding: 3
    rightPadding: 3

    Keys.onReturnPressed: (event) => { event.accepted = true; box.commit() }
    Keys.onEnterPressed: (event) => { event.accepted = true; box.commit() }
    Keys.onEscapePressed: (event) => { event.accepted = true; box.cancel() }
    onActiveFocusChanged: {
        if (activeFocus) hadFocus = true
        else if (hadFocus) box.commit()
    }
}
