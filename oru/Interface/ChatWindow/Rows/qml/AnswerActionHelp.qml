import QtQuick
import QtQuick.Controls
import Oru.Interface.ChatWindow.Rows

// The help of the button of a row of round icon buttons under the pointer.
// Read from its own file the first time a button is hovered, so a
// transcript shown reads none of the style's tip files.
ToolTip {
    required property AnswerActionGlyphs group
    required property HoverHandCursorModel cursor

    parent: group.helped
    delay: 700
    text: group.helped ? group.helped.help : ""
    visible: cursor.hovering && group.hovered !== null && text.length > 0
}
