import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Memory

// The first-time explanation of skills, on the raised surface; "Got it"
// puts it away for good (the section's "What is a skill?" brings it back).
Rectangle {
    id: root
    required property MemorySkillsSectionModel section

    implicitHeight: content.implicitHeight + 28
    radius: 12
    color: KitPalette.surface

    Column {
        id: content
        x: 14
        y: 14
        width: root.width - 28
        spacing: 8

        Text {
            width: parent.width
            text: root.section.explainerTitle
            font: KitType.brand(15, KitType.Semibold)
            color: KitPalette.ink
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            width: parent.width
            text: root.section.explainerText
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
        }
        SkillPlainButton {
            text: root.section.gotItLabel
            font: KitType.brand(14, KitType.Semibold)
            minTarget: root.section.minTarget * KitType.scale
            onClicked: root.section.dismissExplainer()
        }
    }
}
