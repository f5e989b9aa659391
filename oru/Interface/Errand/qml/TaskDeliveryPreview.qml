import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// O.ru's own preview of a delivered picture or text: the file's name, a way
// to open it with the desktop's program, and the picture or the text.
Rectangle {
    id: root
    required property TaskDeliveryRowModel row

    color: KitPalette.kitWindowBackground

    Row {
        id: header
        x: 16
        y: 10
        width: root.width - 32
        height: 36
        spacing: 8
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.row.symbolName
            size: 15
            tint: KitPalette.action
        }
        Text {
            objectName: "previewTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: header.width - 15 * 1.2 - openButton.width - header.spacing * 2
            text: root.row.name
            textFormat: Text.PlainText
            font: KitType.brand(14, KitType.Medium)
            color: KitPalette.kitLabel
            elide: Text.ElideMiddle
        }
        KitCircleButton {
            id: openButton
            objectName: "previewOpenElsewhere"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.row.canOpenElsewhere
            symbol: "arrow.up.forward.app"
            label: "Open With Default App"
            size: 28
            fill: "transparent"
            onActivated: root.row.openPreviewElsewhere()
        }
    }
    Rectangle {
        id: rule
        y: header.y + header.height + 6
        width: root.width
        height: 1
        color: KitPalette.kitSeparator
    }

    Image {
        objectName: "previewPicture"
        visible: root.row.previewKind === "picture"
        x: 16
        y: rule.y + 13
        width: root.width - 32
        height: root.height - y - 16
        source: visible ? root.row.previewSource : ""
        sourceSize.width: Math.max(1, width * 2)
        sourceSize.height: Math.max(1, height * 2)
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        autoTransform: true
    }

    Text {
        id: cutNote
        objectName: "previewCut"
        visible: root.row.previewKind === "text" && root.row.previewCut
        x: 16
        y: rule.y + 9
        width: root.width - 32
        height: visible ? implicitHeight : 0
        text: root.row.previewCutText
        font: KitType.brand(12, KitType.Regular)
        color: KitPalette.kitSecondaryLabel
    }
    ScrollView {
        objectName: "previewTextArea"
        visible: root.row.previewKind === "text"
        x: 16
        y: cutNote.y + cutNote.height + 4
        width: root.width - 32
        height: root.height - y - 12
        clip: true
        TextArea {
            objectName: "previewText"
            readOnly: true
            selectByMouse: true
            text: root.row.previewText
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font: KitType.brand(13, KitType.Regular, true)
            color: KitPalette.kitLabel
            background: null
        }
    }
}
