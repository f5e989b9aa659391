pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer

// The transcript views on one page, for looking at them (transcript-gallery
// renders each section in light and dark). `page` picks a section or "all".
// `freshMessage` / `restoredMessage`: answers with a first take, the second
// already with text when its slot came on screen.
Rectangle {
    id: root
    property string page: "all"
    property real frozenTime: NaN
    property Message freshMessage
    property Message restoredMessage

    width: 560
    implicitHeight: column.implicitHeight + 48
    height: implicitHeight
    color: KitPalette.canvas

    Component.onCompleted: {
        if (!isNaN(frozenTime))
            KitMotion.frozenTime = frozenTime;
    }

    function shows(section) { return root.page === "all" || root.page === section; }

    component Heading: Text {
        font: KitType.brand(13, KitType.Semibold)
        color: KitPalette.inkMuted
    }
    component Note: Text {
        font: KitType.brand(11, KitType.Regular)
        color: KitPalette.inkFaint
    }

    Column {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 14

        Repeater { model: root.shows("jump") ? 1 : 0; delegate: jumpSection }
        Repeater { model: root.shows("excerpt") ? 1 : 0; delegate: excerptSection }
        Repeater { model: root.shows("firsttake") ? 1 : 0; delegate: firstTakeSection }
        Repeater { model: root.shows("tryone") ? 1 : 0; delegate: tryOneSection }
    }

    // ---- the jump button over the bottom of a transcript
    Component {
        id: jumpSection
        Column {
            width: column.width
            spacing: 14
            Heading { text: "Jump to the latest" }
            Rectangle {
                width: parent.width
                height: 150
                radius: 10
                color: KitPalette.sheet
                border.width: 1
                border.color: KitPalette.line
                clip: true
                Column {
                    x: 16
                    y: 14
                    width: parent.width - 32
                    spacing: 8
                    Repeater {
                        model: 4
                        Rectangle {
                            required property int index
                            width: parent.width * (index % 2 ? 0.55 : 0.85)
                            height: 12
                            radius: 6
                            color: KitPalette.alpha(KitPalette.inkFaint, 0.35)
                        }
                    }
                }
                TranscriptJumpButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: TranscriptJumpLook.bottomPadding
                }
            }
            Row {
                spacing: 24
                TranscriptJumpButton { buttonSize: 38 }
                TranscriptJumpButton { buttonSize: 38; scale: TranscriptJumpLook.hiddenScale; opacity: 0.5 }
                Note { anchors.verticalCenter: parent.verticalCenter; text: "38 pt; entering (0.85, half faded)" }
            }
        }
    }

    // ---- early excerpt cards
    Component {
        id: excerptSection
        Column {
            width: column.width
            spacing: 14
            Heading { text: "Early excerpt" }
            EarlyExcerptCard {
                width: parent.width
                text: "Octopuses have three hearts: two pump blood through the gills, and a third sends it to the rest of the body."
                title: "Octopus anatomy"
                url: "https://www.nationalgeographic.com/animals/octopus"
            }
            EarlyExcerptCard {
                width: parent.width
                text: "The Treaty of Westphalia (1648) ended the Thirty Years' War."
                title: "Peace of Westphalia"
                url: "https://en.wikipedia.org/wiki/Peace_of_Westphalia"
            }
            EarlyExcerptCard {
                width: parent.width
                text: "An address that does not parse names its source by title."
                title: "Field notes"
                url: "not a url"
            }
        }
    }

    // ---- first take
    Component {
        id: firstTakeSection
        Column {
            width: column.width
            spacing: 14
            Heading { text: "First take" }
            FirstTakeCard {
                width: parent.width
                text: "Probably yes: most airlines let you carry a power bank under 100 Wh in the cabin, never in checked bags."
            }
            FirstTakeCard {
                width: parent.width
                superseded: true
                text: "Probably yes: most airlines let you carry a power bank under 100 Wh in the cabin, never in checked bags."
            }
            Note { text: "Slot, fresh answer / answer restored with text:" }
            FirstTakeSlot { width: parent.width; message: root.freshMessage }
            FirstTakeSlot { width: parent.width; message: root.restoredMessage }
        }
    }

    // ---- try one
    Component {
        id: tryOneSection
        Column {
            width: column.width
            spacing: 14
            Heading { text: "Try-one list" }
            TryOneList { width: parent.width }
        }
    }
}
