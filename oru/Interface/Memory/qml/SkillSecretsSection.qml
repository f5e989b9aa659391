pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Memory

// The "Keys" of a skill: which declared names have a value on this device,
// a field to type one and save it, and Remove for a saved one. It reads
// which names are set each time it comes on screen.
Column {
    id: root
    required property SkillSecretsModel secrets
    spacing: 10

    Component.onCompleted: root.secrets.appeared()
    Accessible.role: Accessible.Grouping
    Accessible.name: root.secrets.heading

    Text {
        text: root.secrets.heading
        font: KitType.brand(12, KitType.Semibold)
        color: KitPalette.inkMuted
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Text {
        width: root.width
        visible: root.secrets.showsMissing
        text: root.secrets.missingLine
        font: KitType.brand(13, KitType.Regular)
        color: KitPalette.alert
        wrapMode: Text.Wrap
    }
    Repeater {
        model: root.secrets
        delegate: SkillSecretRow {
            width: root.width
            secrets: root.secrets
        }
    }
    Text {
        width: root.width
        visible: root.secrets.hasNotice
        text: root.secrets.notice
        font: KitType.brand(13, KitType.Regular)
        color: KitPalette.alert
        wrapMode: Text.Wrap
    }
}
