pragma ComponentBehavior: Bound

import QtQuick
// Tips attach through the controls' own type: naming the style's tip, or
// importing the style's controls at all, reads their files with this one;
// the tip shown is still the style's, made when it first shows.
import QtQuick.Templates as T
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
    T.ToolTip.visible: area.containsMouse && !(root.menu !== null && root.menu.visible)
    T.ToolTip.delay: 1000
    T.ToolTip.text: root.mode.help
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: root.mode.accessibilityLabel
    Accessible.onPressAction: root.openMenu()

    // The menu, with its items' symbols drawn, is read from its own file and
    // made the first time it opens rather than with every chat: declared
    // here, the style's menu types were read with the chat view's files, on
    // the engine's loading thread the first frame waits for.
    property T.Menu menu: null
    function openMenu() {
        if (root.menu === null)
            root.menu = Qt.createComponent(Qt.resolvedUrl("ModelModeChoices.qml"))
                .createObject(root, { mode: root.mode }) as T.Menu;
        root.menu.popup(root, 0, -root.menu.implicitHeight);
    }
}
