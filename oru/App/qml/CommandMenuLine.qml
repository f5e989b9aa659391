import QtQuick
import QtQuick.Controls
import Oru.App

// The line a command may ask for before its row in a menu.
MenuSeparator {
    required property AppCommand command
    visible: command.separatorBefore
    height: visible ? implicitHeight : 0
}
