// The toolkit's open-file dialog for one picture; the window code sets the
// title and filters, opens it and reads the chosen file.
import QtQuick
import QtQuick.Dialogs

FileDialog {
    fileMode: FileDialog.OpenFile
}
