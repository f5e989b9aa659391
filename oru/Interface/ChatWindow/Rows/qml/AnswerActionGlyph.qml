import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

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
    property string symbol
    property string help
    property color ink: KitPalette.inkMuted
    property bool enabled: true
    // Held down under the pointer (set by the group).
    property bool pressed: false
    signal clicked()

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
