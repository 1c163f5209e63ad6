// The update notice, centred in the workspace: the version check writes its
// text and shows it; Cancel and the web-site button close it.
import QtQuick
import Grisaillerie
import Velmora

Rectangle {
    objectName: "UpdateWindow"
    anchors.centerIn: parent
    width: 369
    height: 210
    radius: 15
    color: Theme.GrCard
    visible: false

    CardShadow {
        anchors.fill: parent
        z: -1
    }

    Item {
        anchors.fill: parent

        Text {
            objectName: "UpdateText"
            x: 24
            y: 16
            width: 321
            height: 129
            font.pixelSize: 14
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.GrText
        }
        FmxShadow { x: 23; y: 161; width: 97; height: 33; distance: 3; softness: 0; shadowOpacity: 0.5 }
        GrButton {
            objectName: "UpdateCancel"
            x: 23
            y: 161
            width: 97
            height: 33
            text: "Cancel"
        }
        FmxShadow { x: 152; y: 161; width: 193; height: 33; distance: 3; softness: 0; shadowOpacity: 0.5 }
        GrButton {
            id: go
            objectName: "UpdateGo"
            x: 152
            y: 161
            width: 193
            height: 33
            contentItem: Item {
                SvgIcon {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    icon: "SkSvg52"
                }
                FmxLabel {
                    anchors.fill: parent
                    text: "         grisaillerie.studio"
                    color: go.shownInk
                }
            }
        }
    }
}
