pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Memory

// The skills section of the Memory sidebar: the first-time explanation (or
// the button that brings it back), "Import skill", the empty line, the skill
// rows with their sub-headers, and the notice lines. The skills host must be
// on screen with it: the section only sets the model's flags.
Column {
    id: root
    required property MemorySkillsSectionModel section
    spacing: 10

    Text {
        width: root.width
        text: root.section.header
        font: KitType.brand(12, KitType.Semibold)
        color: KitPalette.inkMuted
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    SkillExplainer {
        width: root.width
        visible: !root.section.explained
        section: root.section
    }

    SkillPlainButton {
        visible: root.section.explained
        text: root.section.whatIsLabel
        font: KitType.brand(13, KitType.Regular)
        onClicked: root.section.showExplainer()
    }

    SkillPlainButton {
        text: root.section.importLabel
        symbol: root.section.importSymbol
        font: KitType.brand(14, KitType.Medium)
        onClicked: root.section.startImport()
    }

    Text {
        width: root.width
        visible: root.section.showsEmpty
        text: root.section.emptyText
        font: KitType.brand(12, KitType.Regular)
        color: KitPalette.inkMuted
        wrapMode: Text.Wrap
    }

    // A sub-header or a skill row, as the entry says. The rows are made a
    // few at a time between frames (a list of skills arriving at once would
    // otherwise hold the window still while all are made), in their order:
    // the holder of the rows is itself made asynchronously, so even the
    // slots, one per row, are made in slices rather than all in the turn
    // that first shows the section (a frame has often just been drawn in
    // it). The rows change one by one: a changed skill hands its row the
    // new entry, and the rows that stay are not made again.
    // The rows are made once the section is first shown: under a long list
    // of notes it waits for the person to reach the list's end, and the
    // opening of the tab makes none of them.
    KitShownOnce {
        id: firstShown
        item: root
    }
    readonly property bool rowsWanted: firstShown.shown
    Loader {
        id: rowsHolder
        width: root.width
        // Takes no place (nor the column's spacing) until it has rows.
        visible: rowsHolder.status === Loader.Ready && root.section.rows.count > 0
        asynchronous: true
        Component.onCompleted: root.makeRowsWhenWanted()
    }
    onRowsWantedChanged: root.makeRowsWhenWanted()
    function makeRowsWhenWanted() {
        if (root.rowsWanted && rowsHolder.status === Loader.Null)
            rowsHolder.setSource("SkillRowsColumn.qml",
                                 {"section": root.section, "owner": root, "spacing": root.spacing, "width": root.width});
    }

    // One context menu for every skill row (a menu made with each row would
    // make every row slow to appear), made when first asked for: it acts on
    // the row that asked for it.
    property SkillRowMenu rowMenu: null
    Component {
        id: rowMenuComponent
        SkillRowMenu {
            section: root.section
        }
    }
    function popupRowMenu(slug: string) {
        if (!root.rowMenu)
            root.rowMenu = rowMenuComponent.createObject(root) as SkillRowMenu;
        root.rowMenu.popupFor(slug);
    }

    Repeater {
        model: root.section.notices
        delegate: Text {
            required property string modelData
            width: root.width
            text: modelData
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
        }
    }
}
