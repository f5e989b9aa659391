import QtQuick
import Oru.App

// The program's keys in a window without menus of its own: Settings… and
// Quit O.ru, as the main window's File menu offers them.
Item {
    id: keys
    property AppCommands commands: null

    Shortcut {
        enabled: keys.commands !== null && keys.commands.settings.enabled
        sequence: keys.commands ? keys.commands.settings.shortcut : ""
        onActivated: keys.commands.settings.trigger()
    }
    Shortcut {
        enabled: keys.commands !== null && keys.commands.quit.enabled
        sequence: keys.commands ? keys.commands.quit.shortcut : ""
        onActivated: keys.commands.quit.trigger()
    }
}
