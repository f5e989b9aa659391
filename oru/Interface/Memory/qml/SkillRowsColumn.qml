pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Memory

// The skills section's sub-headers and skill rows, one slot per entry of the
// section's rows; each slot makes its row asynchronously. The section makes
// this column asynchronously as well, so the slots too are made a few at a
// time between frames.
Column {
    id: root
    required property MemorySkillsSectionModel section
    // The section the rows are listed in, whose one context menu they share.
    required property MemorySkillsSection owner

    Repeater {
        model: root.section.rows
        delegate: Loader {
            id: slot
            required property var entry
            required property string kind
            width: root.width
            asynchronous: true
            // A row is made at the slot's width, so its texts are laid out
            // once, at their final widths.
            Component.onCompleted: {
                if (slot.kind === "header")
                    slot.setSource("SkillSubheader.qml", {"entry": slot.entry, "section": root.section});
                else
                    slot.setSource("SkillRow.qml", {"entry": slot.entry, "section": root.section, "sectionView": root.owner,
                                                   "width": slot.width});
            }
            Binding {
                target: slot.item
                property: "entry"
                value: slot.entry
                when: slot.status === Loader.Ready
            }
        }
    }
}
