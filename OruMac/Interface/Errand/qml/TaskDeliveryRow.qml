import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// One delivered file: its name, its size and its caption.
Column {
    id: root
    required property TaskDeliveryRowModel row

    spacing: 2
    Row {
        spacing: 8
        KitIcon {
            name: "doc"
            size: 16
            tint: KitPalette.kitSecondaryLabel
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "deliveryName"
            text: root.row.name
            textFormat: Text.PlainText
            font: KitType.brand(13, KitType.Semibold)
            color: KitPalette.kitLabel
            elide: Text.ElideMiddle
        }
        Text {
            objectName: "deliverySize"
            text: root.row.sizeText
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.kitSecondaryLabel
        }
    }
    Text {
        objectName: "deliveryCaption"
        visible: root.row.hasCaption
        width: root.width
        text: root.row.caption
        textFormat: Text.PlainText
        font: KitType.brand(12, KitType.Regular)
        color: KitPalette.kitSecondaryLabel
        wrapMode: Text.Wrap
    }
}
