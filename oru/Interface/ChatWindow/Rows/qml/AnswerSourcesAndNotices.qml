pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer
import Oru.Interface.ChatWindow.Rows

// What an answer drew on and what happened to it: the files of linked
// folders, the web pages with their pictures and the checked badge, the stop
// note, the link notice, the memory-used line and the row's three short
// message lines. An item that does not apply takes no space.
Column {
    id: root
    // Its texts that hold nothing stop following the transcript's moves
    // (see TextViewport).
    Component.onCompleted: TextViewport.settle(root)
    required property MessageRowModel row
    spacing: 8

    // The answer's pictures, made once it has one.
    KitMadeWhenDue {
        width: root.width
        due: root.row.pictureCount > 0
        file: Qt.resolvedUrl("AnswerRowPictures.qml")
        properties: ({"row": root.row})
    }

    // The files of linked folders, made once the answer has one.
    KitMadeWhenDue {
        width: root.width
        due: root.row.localSourceChips.length > 0
        visible: due
        file: Qt.resolvedUrl("AnswerLocalSources.qml")
        properties: ({"row": root.row})
    }

    // The web pages with their pictures and the checked badge, made once
    // the answer drew on one.
    KitMadeWhenDue {
        width: root.width
        due: root.row.showsWebSources
        visible: due
        file: Qt.resolvedUrl("AnswerWebSources.qml")
        properties: ({"row": root.row})
    }

    // The stop note and the link notice, made once the answer has one.
    KitMadeWhenDue {
        width: root.width
        due: root.row.stopNote.length > 0 || root.row.linkNotice.length > 0
        visible: due
        file: Qt.resolvedUrl("AnswerRowNotices.qml")
        properties: ({"row": root.row})
    }

    Loader {
        width: root.width
        active: root.row.showsMemoryUsedLine
        visible: active
        source: root.row.memoryUsedLineComponent
        onLoaded: item.message = root.row.answerMessage
    }

    Text {
        width: root.width
        visible: root.row.sourceMessage.length > 0
        text: root.row.sourceMessage
        font: KitType.brand(10, KitType.Regular)
        color: KitPalette.alert
        wrapMode: Text.Wrap
    }

    Text {
        width: root.width
        visible: root.row.feedbackMessage.length > 0
        text: root.row.feedbackMessage
        font: KitType.brand(10, KitType.Regular)
        color: KitPalette.color(root.row.feedbackMessageInk)
        wrapMode: Text.Wrap
    }

    Text {
        width: root.width
        visible: root.row.reportAcknowledged
        text: root.row.reportAcknowledgement
        font: KitType.brand(10, KitType.Regular)
        color: KitPalette.accent
        wrapMode: Text.Wrap
    }
}
