import QtQuick
import QtQuick.Templates as T
import Oru.App

// One menu command as an action of the menu bar's own: its title, its key
// and whether it can run, from the command. The key works from the window's
// start, before its menu was ever opened and its row made. The controls'
// own action: the style's is that same type read from a file of its own,
// which the window's first frame would wait for.
T.Action {
    required property AppCommand command
    // The object name of the command's row in its menu.
    property string rowName
    // Whether a line may come before the command's row (shown while the
    // command asks for one).
    property bool lineMayComeBefore: false

    text: command.title
    shortcut: command.shortcut
    enabled: command.enabled
    onTriggered: command.trigger()
}
