import QtQuick
// Tips attach through the controls' own type: naming the style's tip, or
// importing the style's controls at all, reads their files with this one;
// the tip shown is still the style's, made when it first shows.
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// Starts or ends a hands-free voice conversation in this chat.
Item {
    id: root
    required property ChatViewModel view
    readonly property ChatVoiceControls voice: view.voice
    readonly property real box: KitIcons.boxSize(KitType.scaled(26))

    implicitWidth: box
    implicitHeight: box
    opacity: KitControls.plainOpacity(area.pressed, true)

    KitIcon {
        anchors.centerIn: parent
        name: root.voice.voiceGlyph
        tint: KitPalette.color(root.voice.voiceTint)
        size: KitType.scaled(26)
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.voice.toggleVoice()
    }

    T.ToolTip.visible: area.containsMouse
    T.ToolTip.delay: 1000
    T.ToolTip.text: root.voice.voiceHelp

    Accessible.role: Accessible.Button
    Accessible.name: root.voice.voiceLabel
    Accessible.onPressAction: root.voice.toggleVoice()
}
