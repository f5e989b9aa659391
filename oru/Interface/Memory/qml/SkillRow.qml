import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Memory

// One skill of the section: its name (dimmed while switched off), its
// description, "Needs setup" and the still-downloading line, then "Try" and
// the switch. A tap anywhere opens the skill; the context menu opens or
// deletes it. Every decision comes with `entry` from the section's model.
Item {
    id: root
    required property var entry
    required property MemorySkillsSectionModel section
    // The section it is listed in, whose one context menu its rows share.
    required property MemorySkillsSection sectionView

    // The entry's readings, each read once; the parts bind to these typed
    // values, which the engine evaluates compiled rather than looking each
    // one up in the entry again.
    readonly property string slug: root.entry.slug
    readonly property string name: root.entry.name
    readonly property string nameInk: root.entry.nameInk
    readonly property bool showsDescription: root.entry.showsDescription
    readonly property string description: root.entry.description
    readonly property bool needsSetup: root.entry.needsSetup
    readonly property string needsSetupText: root.entry.needsSetupText
    readonly property bool downloading: root.entry.downloading
    readonly property string downloadingText: root.entry.downloadingText
    readonly property bool showsTry: root.entry.showsTry
    readonly property bool skillOn: root.entry.enabled

    // The texts, "Try" and the switch are placed by hand from the row's
    // width, top-aligned on one line 6 points from the top, as a row layout
    // would place them: a section's skills arrive together and their rows
    // are made a few per frame, and a row layout of its own made and laid
    // out for every row is time the frame does not have.
    readonly property real lineHeight: Math.max(texts.implicitHeight, toggle.implicitHeight,
                                                tryButton.visible ? tryButton.implicitHeight : 0)
    implicitHeight: Math.max(44, lineHeight + 12)

    MouseArea {
        id: tapArea
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton)
                root.sectionView.popupRowMenu(root.slug);
            else
                root.section.open(root.slug);
        }
        onPressAndHold: root.sectionView.popupRowMenu(root.slug)
    }

    Column {
        id: texts
        y: 6
        width: Math.max(0, (tryButton.visible ? tryButton.x : toggle.x) - 10)
        spacing: 3
        Accessible.role: Accessible.StaticText
        Accessible.name: root.name

        Text {
            width: texts.width
            text: root.name
            font: KitType.brand(15, KitType.Semibold)
            color: KitPalette.color(root.nameInk)
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.ignored: true
        }
        // The lines a row does not show hold no text, so nothing is laid
        // out for them.
        Text {
            width: texts.width
            visible: root.showsDescription
            text: root.showsDescription ? root.description : ""
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            Accessible.ignored: true
        }
        Text {
            visible: root.needsSetup
            text: root.needsSetup ? root.needsSetupText : ""
            font: KitType.brand(12, KitType.Semibold)
            color: KitPalette.alert
            Accessible.ignored: true
        }
        Text {
            width: texts.width
            visible: root.downloading
            text: root.downloading ? root.downloadingText : ""
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkFaint
            wrapMode: Text.Wrap
            Accessible.ignored: true
        }
    }

    SkillBorderedButton {
        id: tryButton
        // Whole points, as a layout rounds them.
        width: Math.round(tryButton.implicitWidth)
        x: toggle.x - 10 - tryButton.width
        y: 6
        visible: root.showsTry
        text: root.entry.tryLabel
        accessibleName: root.entry.tryAccessibleName
        accessibleHint: root.entry.tryHint
        onClicked: root.section.tryIt(root.slug)
    }

    SkillToggle {
        id: toggle
        x: root.width - toggle.implicitWidth
        y: 6
        on: root.skillOn
        accessibleName: root.entry.useAccessibleName
        onToggled: wanted => root.section.setEnabled(root.slug, wanted)
    }

    Keys.onMenuPressed: root.sectionView.popupRowMenu(root.slug)
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: root.name
    Accessible.onPressAction: root.section.open(root.slug)
}
