pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow
import Oru.Interface.Settings

// The Errands pane: the errand guide, the schedules, the screen-control row,
// then the approval levels of the tools.
SettingsForm {
    id: root
    required property TasksSettingsModel pane

    SettingsGroup {
        width: parent.width
        footer: root.pane.footer
        Button {
            objectName: "learnAboutErrands"
            text: root.pane.learnTitle
            font: KitType.brand(12, KitType.Regular)
            onClicked: root.pane.learnAboutErrands()
        }
        Item {
            width: parent.width
            implicitHeight: openSchedules.implicitHeight
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.pane.schedulesLabel
                font: KitType.brand(13, KitType.Regular)
                color: KitPalette.ink
            }
            // The same button as the Screen row's "Open…" just below it.
            AttachmentAlertButton {
                id: openSchedules
                objectName: "openSchedules"
                anchors.right: parent.right
                prominent: false
                text: root.pane.schedulesButton
                Accessible.name: root.pane.schedulesLabel + ": " + text
                onClicked: root.pane.openSchedules()
            }
        }
        ScreenSettingsRow {
            width: parent.width
            inset: 0
            row: root.pane.screenRow
        }
    }
    ApprovalLevelsSections {
        width: parent.width
        sections: root.pane.permissions
    }
}
