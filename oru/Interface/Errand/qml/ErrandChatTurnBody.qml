import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// The errand's part of its turn: the transcript, the approval card while the
// gate waits, the follow-up failure line and, while the errand waits on the
// person, "Stop errand".
Column {
    id: parts
    required property ErrandTurnBodyModel body
    readonly property ErrandTurnBodyModel turn: parts.body
    spacing: 14

    ErrandTranscript {
        width: parts.width
        transcript: parts.turn.transcript
    }

    TaskApprovalCard {
        id: approval
        objectName: "turnApproval"
        width: parts.width
        card: parts.turn.approvalCard
        visible: parts.turn.showsApproval
    }
    // The errand stands still until the person answers: a new card is
    // scrolled whole into the conversation's view, buttons included.
    CardInView {
        card: approval
        pending: parts.turn.approvalCard.revealPending
        onRevealed: parts.turn.approvalCard.markRevealed()
    }

    Text {
        objectName: "turnFollowUpFailure"
        visible: parts.turn.showsFollowUpFailure
        width: parts.width
        ReaderType.reading: true
        wrapMode: Text.Wrap
        text: parts.turn.followUpFailureLine
        font: KitType.brand(13 * ReaderType.scale, KitType.Regular)
        color: KitPalette.kitRed
    }

    Item {
        objectName: "turnStop"
        visible: parts.turn.showsStop
        width: stopLabel.implicitWidth
        height: Math.max(44, stopLabel.implicitHeight)
        Accessible.role: Accessible.Button
        Accessible.name: parts.turn.stopTitle
        Accessible.onPressAction: parts.turn.stop()

        Row {
            id: stopLabel
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "stop.circle"
                size: 14
                weight: KitType.Medium
                tint: KitPalette.kitRed
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: parts.turn.stopTitle
                font: KitType.brand(14, KitType.Medium)
                color: KitPalette.kitRed
                Accessible.ignored: true
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: parts.turn.stop()
        }
    }
}
