// The toolkit's save-file dialog; the window code sets the title, filters,
// suggested name and folder, opens it and reads the chosen file. The
// window asks before replacing a file itself.
import QtQuick
import QtQuick.Dialogs

FileDialog {
    fileMode: FileDialog.SaveFile
    options: FileDialog.DontConfirmOverwrite

    function selectFilter(index) { selectedNameFilter.index = index }
}
