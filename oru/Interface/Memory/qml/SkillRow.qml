import QtQuick
import QtQuick.Layouts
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

    implicitHeight: Math.max(44, line.implicitHeight + 12)

    MouseArea {
        id: tapArea
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton)
                root.sectionView.popupRowMenu(root.entry.slug);
            else
                root.section.open(root.entry.slug);
        }
        onPressAndHold: root.sectionView.popupRowMenu(root.entry.slug)
    }

    RowLayout {
        id: line
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Column {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3
            Accessible.role: Accessible.StaticText
            Accessible.name: root.entry.name

            Text {
                width: parent.width
                text: root.entry.name
                font: KitType.brand(15, KitType.Semibold)
                color: KitPalette.color(root.entry.nameInk)
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.ignored: true
            }
            Text {
                width: parent.width
                visible: root.entry.showsDescription
                text: root.entry.description
                font: KitType.brand(13, KitType.Regular)
                color: KitPalette.inkMuted
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
                Accessible.ignored: true
            }
            Text {
                visible: root.entry.needsSetup
                text: root.entry.needsSetupText
                font: KitType.brand(12, KitType.Semibold)
                color: KitPalette.alert
                Accessible.ignored: true
            }
            Text {
                width: parent.width
                visible: root.entry.downloading
                text: root.entry.downloadingText
                font: KitType.brand(12, KitType.Regular)
                color: KitPalette.inkFaint
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
        }

        SkillBorderedButton {
            Layout.alignment: Qt.AlignTop
            visible: root.entry.showsTry
            text: root.entry.tryLabel
            accessibleName: root.entry.tryAccessibleName
            accessibleHint: root.entry.tryHint
            onClicked: root.section.tryIt(root.entry.slug)
        }

        SkillToggle {
            Layout.alignment: Qt.AlignTop
            on: root.entry.enabled
            accessibleName: root.entry.useAccessibleName
            onToggled: wanted => root.section.setEnabled(root.entry.slug, wanted)
        }
    }

    Keys.onMenuPressed: root.sectionView.popupRowMenu(root.entry.slug)
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: root.entry.name
    Accessible.onPressAction: root.section.open(root.entry.slug)
}
