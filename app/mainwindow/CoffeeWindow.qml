// The donation card, centred in the workspace: the donation reminder writes
// the count of saved pictures and shows it.
import QtQuick
import Grisaillerie
import Velmora

Rectangle {
    objectName: "CoffeeWindow"
    anchors.centerIn: parent
    width: 488
    height: column.implicitHeight + 31
    radius: 15
    color: Theme.GrCard
    visible: false

    CardShadow {
        anchors.fill: parent
        z: -1
    }

    Item {
        anchors.fill: parent

        CloseCross {
            objectName: "CoffeeClose"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.rightMargin: 8
            anchors.topMargin: 8
        }

        Column {
            id: column
            x: 24
            y: 15
            width: parent.width - 48

            // The portrait: a circular shadowed well centred in the card.
            Item {
                x: 171
                width: 110
                height: 110
                FmxShadow {
                    anchors.fill: parent
                    radius: 55
                    distance: 4
                    softness: 0.4
                    shadowOpacity: 0.8
                }
            }
            Item { width: 1; height: 15 }
            FmxText {
                objectName: "CoffeeSaves"
                width: parent.width
                fontSize: 14
                color: Theme.GrHot
                visible: false
            }
            Item { width: 1; height: 15 }
            FmxText {
                width: parent.width
                fontSize: 14
                color: Theme.GrHot
                wrapMode: FmxText.WordWrap
                text: "Grisaillerie Studio is free for personal and commercial work: no watermark, no attribution.\n\n"
                      + "It stays that way thanks to the users who have bought me a coffee over the years. I am truly grateful to them.\n\n"
                      + "If you enjoy Grisaillerie, you are welcome to join them via PayPal. No account needed. Any donation, however small, helps. A coffee (around 3 dollars) is already a great help!\n\n"
                      + "Have fun!"
            }
            Item { width: 1; height: 2 }
            Rectangle {
                x: -8
                width: 175
                height: 54
                color: "transparent"
            }
            Item { width: 1; height: 14 }
            Row {
                spacing: 10
                GrGhostButton {
                    objectName: "CoffeeLater"
                    width: 150
                    height: 33
                    text: "Maybe later"
                }
                GrPrimaryButton {
                    id: buy
                    objectName: "CoffeeBuy"
                    width: 280
                    height: 33
                    contentItem: Item {
                        SvgIcon {
                            x: 10
                            anchors.verticalCenter: parent.verticalCenter
                            width: 20
                            height: 20
                            icon: "SkSvg46"
                        }
                        FmxLabel {
                            anchors.fill: parent
                            horizontalAlignment: FmxText.AlignHCenter
                            fontWeight: 700
                            color: buy.shownInk
                            text: "      Buy Aurel a coffee"
                        }
                    }
                }
            }
        }
    }
}
