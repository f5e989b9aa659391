pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer
import Oru.Interface.Errand

// What an errand has done and said: its folded tool calls, its own lines in
// step order, the pause line, and the cards that close it. The stack it
// stands in gives the spacing.
Column {
    id: root
    required property ErrandTranscriptModel transcript

    spacing: 14

    ErrandStepsDisclosure {
        width: root.width
        disclosure: root.transcript.disclosure
    }

    Repeater {
        model: root.transcript.rows
        delegate: Column {
            id: line
            required property ErrandTranscriptRowModel row
            width: root.width
            spacing: 14

            // An earlier result: a finished answer in the card frame.
            ErrandCard {
                objectName: "transcriptAnswerCard"
                visible: line.row.kind === "answerCard"
                width: line.width
                padding: 16
                MarkdownAnswer {
                    width: parent.width
                    ReaderType.reading: true
                    prose: visible ? line.row.text : ""
                    isStreaming: false
                    systemFace: true
                    bodySize: 18 * ReaderType.scale
                }
            }

            TextEdit {
                objectName: line.row.kind === "note" ? "transcriptNote" : "transcriptLine"
                visible: line.row.kind === "line" || line.row.kind === "note"
                width: line.width
                ReaderType.reading: true
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: line.row.text
                font: KitType.brand(15 * ReaderType.scale, KitType.Regular)
                color: line.row.kind === "note" ? KitPalette.kitSecondaryLabel : KitPalette.kitLabel
            }

            ErrandAddCreditsButton {
                objectName: "transcriptAddCredits"
                key: line.row.addCredits ? root.transcript.addCredits : null
            }

            ErrandScreenUserBubble {
                visible: line.row.kind === "person"
                width: line.width
                text: line.row.text
            }
            ErrandScreenAgentHeader {
                visible: line.row.kind === "person"
            }
        }
    }

    TextEdit {
        objectName: "transcriptPause"
        visible: root.transcript.showsPauseLine
        width: root.width
        ReaderType.reading: true
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        text: root.transcript.pauseLine
        font: KitType.brand(15 * ReaderType.scale, KitType.Regular)
        color: KitPalette.kitSecondaryLabel
    }

    // The cards that close the transcript: the open question, then the
    // result or the delivered files. Something new among them (a question
    // the errand waits on, a delivered file, the result) is brought whole
    // into the conversation's view, as the approval card is, so the person
    // does not have to look for it.
    Column {
        id: closing
        objectName: "transcriptClosing"
        width: root.width
        spacing: 14
        visible: root.transcript.showsQuestion || root.transcript.showsResult || root.transcript.showsDeliveries

        TaskQuestionCard {
            objectName: root.transcript.questionIdentity
            visible: root.transcript.showsQuestion
            width: root.width
            card: root.transcript.questionCard
        }

        // The card is made once, when the errand first has a result; the loader
        // keeps it while the result shows.
        Loader {
            id: result
            objectName: "transcriptResult"
            width: root.width
            active: root.transcript.showsResult && root.transcript.resultCard !== null
            visible: active
            property bool made: false
            onActiveChanged: load()
            Component.onCompleted: load()
            function load() {
                if (!active || made)
                    return;
                made = true;
                setSource(root.transcript.resultCardComponent, {card: root.transcript.resultCard});
            }
        }

        // Without a result, the delivered files stand on a card of their own.
        ErrandCard {
            objectName: "transcriptDeliveries"
            visible: root.transcript.showsDeliveries
            width: root.width
            padding: 16
            Loader {
                id: deliveries
                width: parent.width
                active: root.transcript.showsDeliveries
                property bool made: false
                onActiveChanged: load()
                Component.onCompleted: load()
                function load() {
                    if (!active || made)
                        return;
                    made = true;
                    setSource(root.transcript.deliveryListComponent, {list: root.transcript.deliveryList});
                }
            }
        }
    }
    CardInView {
        card: closing
        pending: root.transcript.closingRevealPending
        // After the reveal has begun: clearing the flag inside it would
        // change `pending` while it is being read.
        onRevealed: closingRevealedLater.start()
    }
    Timer {
        id: closingRevealedLater
        interval: 0
        onTriggered: root.transcript.markClosingRevealed()
    }
}
