pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Settings

// Oru's voice: one choice per service voice, its name over its accent; a
// pick stores it and plays its sample.
SettingsGroup {
    id: root
    required property VoicePickerSectionModel section
    header: section.header
    footer: section.footer

    Component.onCompleted: root.section.appeared()
    Component.onDestruction: root.section.disappeared()

    Text {
        text: root.section.pickerLabel
        font: KitType.brand(13, KitType.Regular)
        color: KitPalette.ink
    }
    Column {
        objectName: "voices"
        width: parent.width
        spacing: 4
        Accessible.role: Accessible.List
        Accessible.name: root.section.pickerLabel
        Repeater {
            model: root.section
            delegate: RadioButton {
                id: option
                required property string voiceId
                required property string name
                required property string accent
                required property bool selected
                required property int index
                objectName: "voice-" + voiceId
                width: parent.width
                // The control places its indicator at the leading edge only
                // when it has a text; the two lines below draw it.
                text: name
                checked: selected
                Accessible.name: name + ", " + accent
                onClicked: {
                    option.checked = Qt.binding(() => option.selected)
                    root.section.choose(option.index)
                }
                contentItem: Column {
                    leftPadding: option.indicator.width + option.spacing
                    spacing: 1
                    Text {
                        text: option.name
                        font: KitType.brand(13, KitType.Regular)
                        color: KitPalette.ink
                    }
                    Text {
                        text: option.accent
                        font: KitType.brand(11, KitType.Regular)
                        color: KitPalette.inkMuted
                    }
                }
            }
        }
    }
}
