pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// The web pages an answer drew on: their pictures, the checked badge and
// the chips; a picture or chip opens its page.
Column {
    id: root
    required property MessageRowModel row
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
