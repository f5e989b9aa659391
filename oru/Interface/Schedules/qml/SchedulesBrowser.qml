pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Schedules

// The schedules list as it scrolls, and the editor in a sheet of its own over
// the window while one is open. The schedules window and the Settings
// window's schedules sheet both show this one layout. The models decide; this
// only lays out.
Item {
    id: root
    required property SchedulesListModel schedules

    implicitWidth: list.implicitWidth
    implicitHeight: list.implicitHeight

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
        transientParent: root.Window.window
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
}
