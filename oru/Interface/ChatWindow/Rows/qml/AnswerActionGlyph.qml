import QtQuick
import Oru.Interface.Kit

// One round icon button of a message row: an 11-point semibold symbol on a
// 22-point circle of the surface colour. Its help text is its accessible name.
// Every row shows several and every row made ahead keeps them, so a button is
// only what it shows and what assistive technology reads: its circle, its
// symbol drawn by one picture (as an icon draws it: the glyph's box, the
// picture at twice its size) and its accessible button. The pointer (press,
// click, pointing hand, help text) is followed once for all the buttons of a
// row by the group holding them (AnswerActionGlyphs).
Rectangle {
    id: root
    // The action shown: its id, title and symbol, and when `tinted` its ink
    // and whether it is enabled. A button without one is hidden, and takes
    // no room in its row.
    property var action: null
    property bool tinted: false
    readonly property string symbol: root.action ? root.action.symbol : ""
    readonly property string help: root.action ? root.action.title : ""
    readonly property color ink: root.tinted && root.action ? KitPalette.color(root.action.ink) : KitPalette.inkMuted
    property bool enabled: root.tinted && root.action ? root.action.enabled : true
    // Made by the group for an action beyond the buttons declared in it.
    property bool madeHere: false
    // Held down under the pointer (set by the group).
    property bool pressed: false
    signal clicked()

    visible: root.action !== null && root.action !== undefined
    implicitWidth: 22
    implicitHeight: 22
    opacity: root.enabled ? KitControls.plainOpacity(root.pressed, true) : 0.45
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

    Accessible.role: Accessible.Button
    Accessible.name: root.help
    Accessible.onPressAction: if (root.enabled) root.clicked()
}
