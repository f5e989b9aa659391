pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow
import Oru.Interface.Schedules
import Oru.Interface.Settings

// The schedules sheet of the Errands pane: a bar with "Done" where a sheet
// is dismissed, over the schedules list with its editor. It shows while the
// pane's model says so; closing it any way (Done, Escape, the window's own
// close) tells the model.
Window {
    id: root
    required property TasksSettingsModel pane

    objectName: "schedulesSheet"
    modality: Qt.WindowModal
    visible: root.pane.showingSchedules
    width: root.pane.schedulesMinimumWidth
    height: Math.max(root.pane.schedulesMinimumHeight, bar.height + browser.implicitHeight)
    minimumWidth: root.pane.schedulesMinimumWidth
    minimumHeight: root.pane.schedulesMinimumHeight
    title: root.pane.schedules.title
    color: KitPalette.canvas
    onClosing: root.pane.closeSchedules()

    Item {
        id: bar
        width: root.width
        height: 44
        AttachmentAlertButton {
            objectName: "schedulesDone"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            prominent: false
            text: root.pane.schedulesDone
            onClicked: root.pane.closeSchedules()
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: KitPalette.line
        }
    }

    SchedulesBrowser {
        id: browser
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: root.width
        schedules: root.pane.schedules
    }

    Shortcut {
        sequence: "Esc"
        onActivated: root.pane.closeSchedules()
    }
}
