pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// Every file an errand delivered, folded after five. Nothing at all is drawn
// when there is none.
Column {
    id: root
    required property TaskDeliveryListModel list

    visible: !root.list.empty
    spacing: 4

    // Unfolding eases the rows in and the button down; folding eases it back.
    add: Transition {
        enabled: !KitMotion.reduceMotion && !KitMotion.frozen
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.InOutQuad }
    }
    move: Transition {
        enabled: !KitMotion.reduceMotion && !KitMotion.frozen
        NumberAnimation { property: "y"; duration: 150; easing.type: Easing.InOutQuad }
    }

    Repeater {
        model: root.list.rows
        // The model's one role, "row", fills the row's required property.
        delegate: TaskDeliveryRow {
            width: root.width
        }
    }

    Item {
        id: fold
        objectName: "deliveryFold"
        visible: root.list.foldShown
        width: foldLabel.width
        height: visible ? Math.max(44, foldLabel.height) : 0
        opacity: KitControls.plainOpacity(foldArea.pressed, true)
        Row {
            id: foldLabel
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                objectName: "deliveryFoldTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: root.list.foldTitle
                font: KitType.brand(13, KitType.Medium)
                color: KitPalette.kitAccent
            }
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: root.list.foldSymbol
                size: 11
                weight: KitType.Semibold
                tint: KitPalette.kitAccent
            }
        }
        MouseArea {
            id: foldArea
            anchors.fill: parent
            onClicked: root.list.toggle()
        }
        Accessible.role: Accessible.Button
        Accessible.name: root.list.foldTitle
        Accessible.onPressAction: root.list.toggle()
    }
}
