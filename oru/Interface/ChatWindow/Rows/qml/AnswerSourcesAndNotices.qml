pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer
import Oru.Interface.ChatWindow.Pictures
import Oru.Interface.ChatWindow.Rows

// What an answer drew on and what happened to it: the files of linked
// folders, the web pages with their pictures and the checked badge, the stop
// note, the link notice, the memory-used line and the row's three short
// message lines. An item that does not apply takes no space.
Column {
    id: root
    required property MessageRowModel row
    spacing: 8

    // The answer's pictures (nothing when it has none); a tile opens the viewer.
    AnswerPictures {
        width: root.width
        availableWidth: root.width
        message: root.row.answerMessage as Message
    }

    Flickable {
        width: root.width
        height: localChips.implicitHeight
        visible: root.row.localSourceChips.length > 0
        contentWidth: localChips.implicitWidth
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Accessible.name: qsTr("Local sources")
        Row {
            id: localChips
            spacing: 6
            Repeater {
                model: root.row.localSourceChips
                delegate: SourceLocalChip {
                    required property var modelData
                    required property int index
                    chip: modelData
                    onClicked: root.row.openLocalSource(index)
                }
            }
        }
    }

    Column {
        width: root.width
        visible: root.row.showsWebSources
        spacing: 8

        Flickable {
            width: parent.width
            height: 110
            visible: root.row.sourcePictures.length > 0
            contentWidth: pictures.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Row {
                id: pictures
                spacing: 8
                Repeater {
                    model: root.row.sourcePictures
                    delegate: SourcePicture {
                        required property var modelData
                        picture: modelData
                        onClicked: root.row.openWebSource(modelData.n)
                    }
                }
            }
        }

        AnswerNoticeLabel {
            visible: root.row.showsVerifiedBadge
            symbol: "checkmark.seal.fill"
            text: root.row.verifiedText
            size: 10
            weight: KitType.Semibold
            ink: KitPalette.inkFaint
        }

        Flickable {
            width: parent.width
            height: webChips.implicitHeight
            contentWidth: webChips.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Row {
                id: webChips
                spacing: 6
                Repeater {
                    model: root.row.webSourceChips
                    delegate: SourceWebChip {
                        required property var modelData
                        chip: modelData
                        onClicked: root.row.openWebSource(modelData.n)
                    }
                }
            }
        }
    }

    AnswerNoticeLabel {
        width: root.width
        visible: root.row.stopNote.length > 0
        symbol: "exclamationmark.triangle"
        text: root.row.stopNote
        ink: KitPalette.alert
    }

    AnswerNoticeLabel {
        width: root.width
        visible: root.row.linkNotice.length > 0
        symbol: "info.circle"
        text: root.row.linkNotice
        ink: KitPalette.inkFaint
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
