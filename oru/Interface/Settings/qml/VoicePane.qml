pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Settings

// The Voice pane: dictation and Speak Selection, each with the link to the
// desktop's own settings it needs (or the words that say what to turn on).
SettingsForm {
    id: root
    required property VoicePaneModel pane

    component LinkGroup: SettingsGroup {
        id: group
        property string text
        property PrivacySettingsLink link
        width: parent.width
        Text {
            width: parent.width
            text: group.text
            wrapMode: Text.Wrap
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.ink
        }
        Button {
            visible: group.link.opensPanel
            text: group.link.buttonLabel
            font: KitType.brand(12, KitType.Regular)
            onClicked: group.link.open()
        }
        Text {
            visible: !group.link.opensPanel
            width: parent.width
            text: group.link.explanation
            wrapMode: Text.Wrap
            font: KitType.brand(11, KitType.Regular)
            color: KitPalette.inkMuted
        }
    }

    LinkGroup {
        objectName: "dictationGroup"
        header: root.pane.dictationTitle
        text: root.pane.dictationText
        link: root.pane.microphone
    }
    LinkGroup {
        objectName: "speakGroup"
        header: root.pane.speakTitle
        text: root.pane.speakText
        link: root.pane.accessibility
    }
    // Speak Selection and Oru's voice, where the program has them (a
    // Repeater of one: Qt 6.4's Loader refuses components of a bound file).
    Repeater {
        model: root.pane.speakSection ? [root.pane.speakSection] : []
        delegate: SpeakSelectionSection {
            required property SpeakSelectionSectionModel modelData
            width: root.width - 2 * root.inset
            section: modelData
        }
    }
    Repeater {
        model: root.pane.voicePicker ? [root.pane.voicePicker] : []
        delegate: VoicePickerSection {
            required property VoicePickerSectionModel modelData
            width: root.width - 2 * root.inset
            section: modelData
        }
    }
}
