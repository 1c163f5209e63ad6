// One group of the effect list: a card behind a folding section whose header
// is the group's icon and name and whose content lists the group's rows. A
// row is an effect with its favourite star, or the favourites' hint text.
// The window code sets the rows and the selection and hears of stars,
// presses on stars and right-button presses on rows.
import QtQuick
import Grisaillerie
import Velmora

Item {
    id: group

    property string name: ""
    property string icon: ""
    property real topMargin: 0
    // Rows: {id, text, dim, line}.
    property var rows: []
    property alias expander: expander
    property alias list: list

    signal starAttached(var id, var border, var icon)
    signal starDetached(var id, var border)
    signal starPressed(var id)
    signal rowMenu(var id, var row, var x, var y)

    width: parent ? parent.width : 210
    height: topMargin + expander.height

    Rectangle {
        x: -11
        y: group.topMargin - 5
        width: group.width + 15
        height: expander.height + 10
        radius: 15
        color: Theme.GrCard
    }

    GrExpander {
        id: expander
        y: group.topMargin
        width: group.width
        header: "      " + group.name

        ListView {
            id: list
            width: expander.width
            height: contentHeight
            interactive: false
            model: group.rows
            delegate: GrEffectItem {
                id: row
                required property var modelData
                required property int index
                readonly property int rowId: modelData.id
                width: list.width
                text: modelData.text
                selected: ListView.isCurrentItem
                enabled: rowId > 0
                height: rowId > 0 ? 25 : Math.max(25, Math.ceil(hint.implicitHeight) + 8)
                onClicked: list.currentIndex = index

                contentItem: Item {
                    ClassLabel {
                        visible: row.rowId > 0
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 22
                        styleClass: row.modelData.dim ? "dim" : ""
                        rowHot: row.hot || row.selected
                        fontFamily: Theme.PlatformFont
                        fontSize: 16
                        color: row.selected ? Theme.GrRowSelected : row.hot ? Theme.GrHover
                               : row.modelData.dim ? Theme.GrRowDim : Theme.GrText
                        text: row.text
                    }
                    FmxLabel {
                        id: hint
                        visible: row.rowId === 0
                        anchors.verticalCenter: parent.verticalCenter
                        width: 175
                        fontSize: 12
                        wrapMode: FmxText.WordWrap
                        color: Theme.GrRowDim
                        text: row.rowId === 0 ? row.text : ""
                    }
                    StarBorder {
                        id: star
                        visible: row.rowId > 0 && (pinned || row.hot)
                        anchors.right: parent.right
                        anchors.rightMargin: -3
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: -2
                        width: 22
                        color: "#00FFFFFF"
                        rowHot: row.hot

                        SvgIcon {
                            id: starIcon
                            anchors.centerIn: parent
                            width: 13
                            height: 13
                            icon: "FavStar"
                            foreground: starArea.containsMouse ? Theme.GrHover : Theme.GrText
                        }
                        MouseArea {
                            id: starArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onPressed: group.starPressed(row.rowId)
                        }
                    }
                    Rectangle {
                        visible: row.modelData.line
                        x: -3
                        y: -row.topPadding
                        width: parent.width
                        height: 1
                        color: Theme.GrLine
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    enabled: row.rowId > 0
                    onPressed: (mouse) => group.rowMenu(row.rowId, row, mouse.x, mouse.y)
                }

                Component.onCompleted: if (rowId > 0) group.starAttached(rowId, star, starIcon)
                Component.onDestruction: if (rowId > 0) group.starDetached(rowId, star)
            }
        }
    }

    SvgIcon {
        x: 0
        y: group.topMargin + 2
        width: 20
        height: 20
        icon: group.icon
        foreground: Theme.GrText
        rotation: group.icon === "SkSvg20" ? 270 : 0
        enabled: false
    }
}
