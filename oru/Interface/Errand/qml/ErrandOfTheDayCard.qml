import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// One errand of the feed as a card: heading (with the hide menu when the card
// has one), title, summary, clip, the platform note, then "Try it" and
// "Read the steps". Every text and decision comes from the card's model.
ErrandCard {
    id: root
    required property ErrandOfTheDayCardModel card

    padding: 14

    Column {
        id: stack
        width: parent.width
        spacing: 10

        Item {
            id: header
            width: stack.width
            height: Math.max(44, headingRow.height)

            Row {
                id: headingRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                KitCategoryCircle {
                    anchors.verticalCenter: parent.verticalCenter
                    category: "general"
                    badge: "none"
                }
                Text {
                    objectName: "errandCardHeading"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.card.heading
                    textFormat: Text.PlainText
                    font: KitType.system(13, KitType.Semibold)
                    color: KitPalette.kitSecondaryLabel
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }

            Item {
                id: more
                objectName: "errandCardMore"
                visible: root.card.canHide
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 44
                height: 44
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: root.card.moreLabel
                Accessible.onPressAction: menu.open()
                KitIcon {
                    anchors.centerIn: parent
                    name: "ellipsis"
                    size: 15
                    weight: KitType.Semibold
                    tint: KitPalette.kitSecondaryLabel
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: menu.open()
                }
                Menu {
                    id: menu
                    y: more.height
                    MenuItem {
                        objectName: "errandCardHide"
                        text: root.card.hideLabel
                        onTriggered: root.card.hide()
                    }
                }
            }
        }

        Text {
            objectName: "errandCardTitle"
            width: stack.width
            text: root.card.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: KitType.system(17, KitType.Semibold)
            color: KitPalette.kitLabel
        }

        Text {
            objectName: "errandCardSummary"
            width: stack.width
            text: root.card.summary
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: KitType.system(14, KitType.Regular)
            color: KitPalette.kitSecondaryLabel
        }

        ErrandClip {
            objectName: "errandCardClip"
            visible: root.card.showsClip
            width: stack.width
            clipModel: root.card.clip
        }

        Text {
            objectName: "errandCardNote"
            visible: text.length > 0
            width: stack.width
            text: root.card.platformNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: KitType.system(13, KitType.Regular)
            color: KitPalette.kitSecondaryLabel
        }

        Row {
            spacing: 12

            Item {
                objectName: "errandCardTryIt"
                visible: root.card.showsTryIt
                width: tryLabel.implicitWidth + 36
                height: 44
                Accessible.role: Accessible.Button
                Accessible.name: root.card.tryItLabel
                Accessible.description: root.card.tryItHint
                Accessible.onPressAction: root.card.tryIt()
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 34
                    radius: height / 2
                    color: KitPalette.kitAccent
                }
                Text {
                    id: tryLabel
                    anchors.centerIn: parent
                    text: root.card.tryItLabel
                    font: KitType.system(15, KitType.Semibold)
                    color: KitPalette.kitOnButton
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.card.tryIt()
                }
            }

            Item {
                objectName: "errandCardReadSteps"
                width: readLabel.implicitWidth
                height: 44
                Accessible.role: Accessible.Link
                Accessible.name: root.card.readStepsLabel
                Accessible.onPressAction: root.card.readSteps()
                Text {
                    id: readLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.card.readStepsLabel
                    font: KitType.system(15, KitType.Regular)
                    color: KitPalette.kitAccent
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.card.readSteps()
                }
            }
        }
    }
}
