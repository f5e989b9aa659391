import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// One round icon button of a message row: an 11-point semibold symbol on a
// 22-point circle of the surface colour. Its help text is its accessible name.
// The button is its circle, its symbol, its press area and its hover: every
// row shows several, every frame walks each item of each, and each item and
// each file's instance is memory every row made ahead keeps. So the symbol is
// drawn by one picture here (as an icon draws it: the glyph's box, the picture
// at twice its size) and the pointing hand follows this item's own hover.
Rectangle {
    id: root
    property string symbol
    property string help
    property color ink: KitPalette.inkMuted
    property bool enabled: true
    signal clicked()

    implicitWidth: 22
    implicitHeight: 22
    opacity: root.enabled ? KitControls.plainOpacity(area.pressed, true) : 0.45
    radius: width / 2
    color: KitPalette.surface

    Image {
        readonly property real box: KitIcons.boxSize(KitType.scaled(11))
        anchors.centerIn: parent
        width: box
        height: box
        sourceSize.width: Math.ceil(box * 2)
        sourceSize.height: Math.ceil(box * 2)
        source: root.symbol.length > 0 ? KitIcons.source(root.symbol, root.ink, KitType.Semibold) : ""
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        cache: false // the provider keeps its own pictures
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.enabled
        onClicked: root.clicked()
    }
    // The pointing hand while the pointer is over an enabled button: one
    // push as it enters, one pop as it leaves, or as the button is disabled,
    // hidden or goes away under it (the model pops as it is destroyed).
    HoverHandCursorModel {
        id: cursor
    }
    HoverHandler {
        enabled: root.enabled && root.visible
        onHoveredChanged: cursor.hover(hovered && enabled)
    }
    onEnabledChanged: if (!root.enabled) cursor.disappear()
    onVisibleChanged: if (!root.visible) cursor.disappear()
    ToolTip.visible: cursor.hovering && root.help.length > 0
    ToolTip.text: root.help
    ToolTip.delay: 700

    Accessible.role: Accessible.Button
    Accessible.name: root.help
    Accessible.onPressAction: if (root.enabled) root.clicked()
}
