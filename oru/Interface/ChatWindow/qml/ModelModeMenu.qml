pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The model mode capsule at the end of the attachment row and its menu of
// Fast, Auto and Max; the current mode carries the check mark.
Item {
    id: root
    required property ChatViewModel view
    readonly property ModelModeMenuModel mode: view.composer.modelMode

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 8

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: KitPalette.tag
    }
    Row {
        id: label
        anchors.centerIn: parent
        spacing: 4
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.mode.symbol
            size: 11
            weight: KitType.Semibold
            tint: { KitPalette.dark; return KitPalette.color(root.mode.tint) }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.mode.title
            font: KitType.brand(11, KitType.Semibold)
            color: { KitPalette.dark; return KitPalette.color(root.mode.tint) }
            textFormat: Text.PlainText
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.openMenu()
    }
    ToolTip.visible: area.containsMouse && !(root.menu !== null && root.menu.visible)
    ToolTip.delay: 1000
    ToolTip.text: root.mode.help
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: root.mode.accessibilityLabel
    Accessible.onPressAction: root.openMenu()

    // The menu, with its items' symbols drawn, is made the first time it
    // opens rather than with every chat.
    property Menu menu: null
    function openMenu() {
        if (root.menu === null)
            root.menu = menuComponent.createObject(root) as Menu;
        root.menu.popup(root, 0, -root.menu.implicitHeight);
    }
    Component {
        id: menuComponent
        Menu {
            id: menu
            Instantiator {
                model: root.mode.items
                delegate: MenuItem {
                    required property var modelData
                    text: modelData.title
                    icon.source: KitIcons.source(modelData.symbol, KitPalette.kitLabel)
                    ToolTip.visible: hovered
                    ToolTip.delay: 1000
                    ToolTip.text: modelData.help
                    onTriggered: root.mode.choose(modelData.raw)
                }
                onObjectAdded: (index, object) => menu.insertItem(index, object as MenuItem)
                onObjectRemoved: (index, object) => menu.removeItem(object as MenuItem)
            }
        }
    }
}
