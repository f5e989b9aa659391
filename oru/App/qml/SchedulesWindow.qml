pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Schedules
import Oru.App

// The schedules window: the list, and the editor in a sheet of its own while
// one is open. The models decide; this only lays out.
Window {
    id: root
    required property SchedulesListModel schedules
    property AppCommands commands: null

    width: 460
    height: Math.max(360, list ? list.implicitHeight : 0)
    visible: false
    title: root.schedules.title
    color: KitPalette.canvas

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        SchedulesScreen {
            id: list
            width: root.width
            schedules: root.schedules
        }
    }

    Window {
        id: sheet
        objectName: "scheduleEditorSheet"
        transientParent: root
        modality: Qt.WindowModal
        visible: root.schedules.editor !== null
        width: 460
        height: 560
        minimumWidth: 460
        minimumHeight: 560
        title: root.schedules.editor ? root.schedules.editor.title : ""
        color: KitPalette.canvas
        // The platform's own closing of the sheet is a Cancel.
        onClosing: root.schedules.closeEditor()

        ScrollView {
            anchors.fill: parent
            contentWidth: availableWidth
            // The form exists only while an editor is open. A Repeater makes
            // it: this Qt's Loader refuses the file's bound components.
            // Each form keeps the editor it was made for until it goes.
            Repeater {
                model: root.schedules.editor !== null ? [root.schedules.editor] : []
                delegate: ScheduleEditor {
                    required property ScheduleEditorModel modelData
                    width: sheet.width
                    editor: modelData
                }
            }
        }
    }

    AppWindowKeys {
        commands: root.commands
    }
    Shortcut {
        sequence: "Esc"
        onActivated: root.close()
    }
}
