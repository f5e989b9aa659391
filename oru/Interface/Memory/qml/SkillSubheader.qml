import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Memory

// A sub-header of the skill list ("START HERE", "MORE SKILLS"); read aloud
// as written.
Text {
    id: root
    required property var entry
    required property MemorySkillsSectionModel section

    text: root.entry.text
    topPadding: 6
    font: KitType.brand(11, KitType.Semibold)
    color: KitPalette.inkMuted
    Accessible.role: Accessible.Heading
    Accessible.name: root.entry.accessibleName
}
