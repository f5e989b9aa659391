import QtQuick
import QtQuick.Controls
import Oru.Interface.Memory

// A skill row's context menu: open or delete the skill. The skills section
// has one for all its rows; each row names its skill when it asks for it.
Menu {
    id: root
    required property MemorySkillsSectionModel section
    // The skill of the row that asked last.
    property string slug

    function popupFor(slug: string) {
        root.slug = slug;
        root.popup();
    }

    MenuItem {
        text: root.section.openLabel
        icon.name: root.section.openSymbol
        onTriggered: root.section.open(root.slug)
    }
    MenuItem {
        text: root.section.deleteMenuLabel
        icon.name: root.section.deleteSymbol
        onTriggered: root.section.askDelete(root.slug)
    }
}
