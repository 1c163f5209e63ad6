// The main window: frameless, its visible surface the rounded frame
// MainFormRect. Zoomer scales the whole interface; Root stacks the frame,
// the dock with the bars, panels and workspace, and every overlay above
// them, later children above earlier ones. The layout wires no behaviour:
// the window code finds the named elements and drives them.
import QtQuick
import QtQuick.Window
import Grisaillerie

Window {
    id: window
    objectName: "MainWindow"
    title: "  Grisaillerie"
    width: 1419
    height: 1033
    minimumWidth: 1080
    minimumHeight: 768
    flags: Qt.Window | Qt.FramelessWindowHint
    color: "transparent"

    Item {
        id: zoomer
        objectName: "Zoomer"
        property real zoom: 1
        width: window.width / zoom
        height: window.height / zoom
        scale: zoom
        transformOrigin: Item.TopLeft

        Item {
            id: root
            objectName: "Root"
            anchors.fill: parent

            Rectangle {
                objectName: "MainFormRect"
                property bool moving: false
                anchors.fill: parent
                radius: 15
                color: moving ? Theme.GrMoving : Theme.GrMain
            }

            Item {
                id: dock
                objectName: "Dock"
                anchors.fill: parent
                anchors.margins: 5

                ProgramBar {
                    id: programBar
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                }

                MainBar {
                    id: mainBar
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: programBar.bottom
                }

                LeftPanel {
                    id: leftPanel
                    anchors.left: parent.left
                    anchors.top: mainBar.bottom
                    anchors.bottom: parent.bottom
                    anchors.leftMargin: 5
                    anchors.topMargin: 10
                    anchors.bottomMargin: 5
                    width: 255
                }

                RightPanel {
                    id: rightPanel
                    anchors.right: parent.right
                    anchors.top: mainBar.bottom
                    anchors.bottom: parent.bottom
                    anchors.rightMargin: 5
                    anchors.topMargin: 10
                    anchors.bottomMargin: 5
                    width: 255
                }

                // The workspace fills what the bars and side panels leave.
                Workspace {
                    anchors.left: leftPanel.right
                    anchors.right: rightPanel.left
                    anchors.top: mainBar.bottom
                    anchors.bottom: parent.bottom
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    anchors.topMargin: 10
                    anchors.bottomMargin: 5
                }
            }

            ResizeStrips {}

            // The favourites menu; the window code places it by its row.
            Item {
                anchors.fill: parent
                FavMenuZone {}
            }

            // The contour colour window; the window code places it.
            Item {
                anchors.fill: parent
                ContourColorWindow {}
            }

            Item {
                anchors.fill: parent
                MenuContainer {}
            }

            Item {
                anchors.fill: parent
                LanguagePopup {}
            }

            // The status line: a canvas over the whole window that never
            // takes the pointer.
            Item {
                anchors.fill: parent
                enabled: false

                FmxText {
                    objectName: "DebugLabel"
                    x: 22
                    y: 8
                    property bool highlight: false
                    property color highlightColour: "#FF61B9D2"
                    fontSize: 14
                    fontWeight: highlight ? 700 : 400
                    color: highlight ? highlightColour : Theme.GrText
                    Behavior on opacity { NumberAnimation { duration: 2000 } }
                }
            }

            Item {
                anchors.fill: parent
                PrintWindow {}
            }

            BatchPanel {}
            BatchShade {}

            ZoomWindow {}
            FocusRingHost {}

            // The history gallery's lens, tip and menu.
            GalleryHost {}

            // The floating tool windows, each on a host canvas that takes
            // no pointer input outside the window.
            Item {
                anchors.fill: parent
                RotationWindow {}
            }
            Item {
                anchors.fill: parent
                BrushPanel {}
            }
            Item {
                anchors.fill: parent
                TextWindow {}
            }

            ResizeShade {}
            TextureShade {}
            FrameShade {}
            CombineShade {}
            LutShade {}
            TileShade {}

            PickerShade {}
            OptimizerShade {}
            MessageShade {}
        }
    }
}
