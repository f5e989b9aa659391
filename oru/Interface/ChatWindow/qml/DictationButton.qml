import QtQuick
// Tips attach through the controls' own type: naming the style's tip, or
// importing the style's controls at all, reads their files with this one;
// the tip shown is still the style's, made when it first shows.
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// Dictation into the ask field: a round glyph, or a small spinner while the
// words are transcribed. Every face comes from the voice controls.
Item {
    id: root
    required property ChatViewModel view
    readonly property ChatVoiceControls voice: view.voice
    readonly property bool busy: voice.dictationShowsProgress
    readonly property real box: KitIcons.boxSize(KitType.scaled(26))

    implicitWidth: box
    implicitHeight: box
    opacity: busy ? 1 : KitControls.plainOpacity(area.pressed, voice.dictationEnabled)

    // The spinner is read from its own file the first time dictation
    // transcribes (most launches never dictate), then kept.
    KitMadeWhenDue {
        objectName: "dictationSpinnerHolder"
        anchors.centerIn: parent
        due: root.busy
        file: Qt.resolvedUrl("DictationSpinner.qml")
        properties: ({ voice: root.voice })
    }
    KitIcon {
        anchors.centerIn: parent
        visible: !root.busy
        name: root.voice.dictationGlyph
        tint: KitPalette.color(root.voice.dictationTint)
        size: KitType.scaled(26)
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.voice.dictationEnabled
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.voice.toggleDictation()
    }

    T.ToolTip.visible: area.containsMouse && root.voice.dictationHelp.length > 0
    T.ToolTip.delay: 1000
    T.ToolTip.text: root.voice.dictationHelp

    Accessible.role: Accessible.Button
    Accessible.name: root.voice.dictationLabel
    Accessible.onPressAction: if (root.voice.dictationEnabled) root.voice.toggleDictation()
}
