pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer
import Oru.Interface.ChatWindow.Rows

// The upper half of an answer: its research line, first take and early
// excerpt. Read only for an answer that has or may get one of them; a
// finished plain answer never makes it.
Column {
    id: root
    // Its texts that hold nothing stop following the transcript's moves
    // (see TextViewport).
    Component.onCompleted: TextViewport.settle(root)
    required property MessageRowModel row
    spacing: 8

    // Research line: progress of a deep-research answer.
    Row {
        visible: root.row.showsResearchLine
        spacing: 10
        ThinkingWave {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.row.researchShowsWave
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.row.researchStatus
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkMuted
        }
    }

    FirstTakeSlot {
        width: root.width
        message: root.row.answerMessage as Message
        superseded: root.row.answerStarted
    }

    EarlyExcerptCard {
        width: root.width
        visible: root.row.showsEarlyExcerpt
        text: root.row.excerptText
        title: root.row.excerptTitle
        url: root.row.excerptUrl
    }
}
