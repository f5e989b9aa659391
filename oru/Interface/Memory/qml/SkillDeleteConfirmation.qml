import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Memory

// The question before a skill's folder is deleted for good.
Popup {
    id: root
    required property MemorySkillsHostModel host

    modal: true
    width: 360
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        radius: 12
        color: KitPalette.surface
        border.width: 1
        border.color: KitPalette.line
    }

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: root.host.confirmTitle
            font: KitType.brand(15, KitType.Semibold)
            color: KitPalette.ink
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            Layout.fillWidth: true
            text: root.host.confirmMessage
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            SkillBorderedButton {
                text: root.host.cancelLabel
                onClicked: root.close()
            }
            SkillBorderedButton {
                text: root.host.deleteLabel
                destructive: true
                onClicked: root.host.confirmDelete()
            }
        }
    }
}
