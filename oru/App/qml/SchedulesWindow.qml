pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Schedules
import Oru.App

// The schedules window: the list, and the editor in a sheet of its own while
// one is open.
Window {
    id: root
    required property SchedulesListModel schedules
    property AppCommands commands: null

    width: 460
    height: Math.max(360, browser.implicitHeight)
    visible: false
    title: root.schedules.title
    color: KitPalette.canvas

    SchedulesBrowser {
        id: browser
        anchors.fill: parent
        schedules: root.schedules
    }

    AppWindowKeys {
        commands: root.commands
    }
    Shortcut {
        sequence: "Esc"
        onActivated: root.close()
    }
}
