pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Memory

// The suggestion card itself: heading, changed-before line, change line,
// locked note, text panes, Keep and Not now, and the confirmation of a new
// version that drops lines of the note.
Item {
    id: root
    required property SuggestionCardModel card

    implicitHeight: column.implicitHeight + 20

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: KitPalette.surface
        border.width: 1
        border.color: KitPalette.line
    }

    Column {
        id: column
        x: 12
        y: 10
        width: root.width - 24
        spacing: 6

        Text {
            width: parent.width
            text: root.card.heading
            textFormat: Text.PlainText
            font: KitType.brand(13, KitType.Semibold)
            color: KitPalette.ink
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            width: parent.width
            visible: root.card.staleAgain !== ""
            text: root.card.staleAgain
            textFormat: Text.PlainText
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: root.card.changeLine
            textFormat: Text.PlainText
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkFaint
            wrapMode: Text.Wrap
        }
        SuggestionLockedNote {
            width: parent.width
            visible: root.card.showsLockedNote
            card: root.card
        }
        Repeater {
            model: root.card.panes
            delegate: SuggestionProposal {
                required property var modelData
                width: column.width
                caption: modelData.caption
                text: modelData.text
                isLong: modelData.long
            }
        }

        // The new version drops lines of the note: the person confirms first.
        Column {
            width: parent.width
            visible: root.card.asking
            spacing: 4
            Text {
                width: parent.width
                text: root.card.askingText
                textFormat: Text.PlainText
                font: KitType.brand(13, KitType.Semibold)
                color: KitPalette.ink
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Row {
                spacing: 8
                MemoryCardButton {
                    text: qsTr("Keep")
                    onClicked: root.card.confirmKeep()
                }
                MemoryCardButton {
                    text: qsTr("Cancel")
                    onClicked: root.card.cancelAsking()
                }
            }
        }

        Row {
            visible: !root.card.asking
            spacing: 8
            SuggestionButton {
                visible: root.card.showsKeep
                text: qsTr("Keep")
                tint: KitPalette.accent
                enabled: !root.card.busy
                onClicked: root.card.keep()
            }
            SuggestionButton {
                text: qsTr("Not now")
                tint: KitPalette.inkMuted
                enabled: !root.card.busy
                onClicked: root.card.notNow()
            }
        }
    }

    Accessible.role: Accessible.Grouping
    Accessible.name: root.card.heading
}
