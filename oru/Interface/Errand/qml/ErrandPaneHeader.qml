pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// The errand's title and status word, with the toolbar: Stop while the
// errand is not finished, and the actions menu.
Rectangle {
    id: root
    required property TaskScreen screen
    property bool menuOpen: false

    implicitHeight: 52
    color: KitPalette.kitWindowBackground

    Column {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: tools.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        Text {
            objectName: "paneTitle"
            width: parent.width
            elide: Text.ElideRight
            text: root.screen.title
            font: KitType.brand(15, KitType.Semibold)
            color: KitPalette.kitLabel
        }
        Text {
            objectName: "paneSubtitle"
            text: root.screen.subtitle
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.kitSecondaryLabel
        }
    }

    Row {
        id: tools
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        KitCircleButton {
            objectName: "stopButton"
            visible: root.screen.stopShown
            symbol: "stop.circle"
            label: root.screen.stopTooltip
            tint: KitPalette.kitRed
            fill: "transparent"
            Accessible.name: root.screen.stopAccessibilityLabel
            onActivated: root.screen.stop()
        }
        ErrandActionsMenu {
            actions: root.screen.actions
            open: root.menuOpen
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: KitPalette.kitSeparator
    }
}
