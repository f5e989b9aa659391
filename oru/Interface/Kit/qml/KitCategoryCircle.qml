import QtQuick
import Oru.Interface.Kit

// The category circle of a list row: the category's symbol in its tint on a
// tinted disc, the running arc, or the orange waiting badge.
Item {
    id: root
    property string category: "general"
    property string badge: "none"
    property bool highlighted: false

    width: 44
    height: 44
    Accessible.ignored: true

    KitListRowModel {
        id: model
        category: root.category
        badge: root.badge
        highlighted: root.highlighted
    }
    readonly property color tint: { KitPalette.dark; return KitPalette.named(model.tintName) }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: KitPalette.alpha(root.tint, model.fillOpacity)
    }
    KitIcon {
        anchors.centerIn: parent
        name: model.symbol
        size: model.symbolSize
        tint: root.tint
    }
    RunningArc {
        anchors.centerIn: parent
        visible: model.showsArc
        color: root.tint
    }
    Item {
        id: waiting
        visible: model.showsWaitingBadge
        width: 16
        height: 16
        x: root.width - width + 2
        y: root.height - height + 2
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: KitPalette.kitOrange
        }
        KitIcon {
            anchors.centerIn: parent
            name: "questionmark"
            size: 9
            weight: KitType.Bold
            tint: KitPalette.kitOnOrange
        }
        // The ring that parts the badge from the big circle, stroked on the edge.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -0.75
            radius: width / 2
            color: "transparent"
            border.width: 1.5
            border.color: KitPalette.kitWindowBackground
        }
    }
}
