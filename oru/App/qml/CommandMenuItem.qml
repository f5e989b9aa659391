import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Oru.App

// One menu command's row: its title, its shortcut at the right, enabled as
// the command says; choosing it (or pressing the shortcut) runs the command.
MenuItem {
    id: item
    required property CommandAction entry
    readonly property AppCommand command: entry.command

    action: entry

    // The row's texts are the controls' own labels with the style's look (their
    // colours, set here): the style's label is a file of its own, which the
    // window's first menu opened would read and compile first.
    contentItem: RowLayout {
        spacing: 24
        T.Label {
            linkColor: palette.link
            Layout.fillWidth: true
            text: item.text
            font: item.font
            color: item.highlighted ? item.palette.highlightedText : item.palette.windowText
            elide: Text.ElideRight
        }
        T.Label {
            linkColor: palette.link
            visible: item.command.shortcutText !== ""
            text: item.command.shortcutText
            font: item.font
            color: item.highlighted ? item.palette.highlightedText : item.palette.placeholderText
        }
    }
}
