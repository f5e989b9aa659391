import QtQuick
// Tips attach through the controls' own type: naming the style's tip, or
// importing the style's controls at all, reads their files with this one;
// the tip shown is still the style's, made when it first shows.
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The round "/" button of the control row: opens and closes the slash popup.
KitRoundGlyph {
    id: root
    required property ChatViewModel view
    readonly property ComposerSlash slash: view.composer.slash

    glyphText: root.slash.buttonGlyph
    glyphFont: KitType.systemGlyph(18, KitType.Semibold, true)
    tint: { KitPalette.dark; return KitPalette.color(root.slash.buttonTint) }
    onClicked: root.slash.toggle()
    Accessible.role: Accessible.Button
    Accessible.name: root.slash.buttonLabel
    Accessible.description: root.slash.buttonHint
    Accessible.checkable: true
    Accessible.checked: root.slash.open
    Accessible.onPressAction: root.slash.toggle()

    HoverHandler {
        id: hover
    }
    T.ToolTip.visible: hover.hovered
    T.ToolTip.delay: 1000
    T.ToolTip.text: root.slash.buttonHelp
}
