import QtQuick
import QtQuick.Templates as T
import Oru.Interface.Kit

// A one-line field on the palette's base colour in a thin rounded frame,
// with a faint shadow under its top edge; with the keys it is framed in the
// accent, a lighter ring inside. Its hint shows, faint, while it is empty.
// Built on the controls' own type: a window that names it reads no file of
// the style for it.
T.TextField {
    id: field

    implicitWidth: implicitBackgroundWidth + leftInset + rightInset
                   || Math.max(contentWidth, hint.implicitWidth) + leftPadding + rightPadding
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding,
                             hint.implicitHeight + topPadding + bottomPadding)
    padding: 4

    color: palette.text
    selectionColor: palette.highlight
    selectedTextColor: palette.highlightedText
    placeholderTextColor: palette.placeholderText
    verticalAlignment: TextInput.AlignVCenter

    // The frame's colour with the keys.
    readonly property color focusEdge: KitPalette.focusEdge(palette.highlight)

    Text {
        id: hint
        x: field.leftPadding
        y: field.topPadding
        width: field.width - (field.leftPadding + field.rightPadding)
        height: field.height - (field.topPadding + field.bottomPadding)
        text: field.placeholderText
        font: field.font
        color: field.placeholderTextColor
        verticalAlignment: field.verticalAlignment
        elide: Text.ElideRight
        renderType: field.renderType
        visible: !field.length && !field.preeditText
                 && (!field.activeFocus || field.horizontalAlignment !== Qt.AlignHCenter)
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 24
        radius: 2
        color: field.palette.base
        border.color: field.activeFocus ? field.focusEdge : Qt.darker(field.palette.window, 1.4)
        // The ring inside the frame while the field has the keys.
        Rectangle {
            x: 1
            y: 1
            width: parent.width - 2
            height: parent.height - 2
            radius: 1.7
            visible: field.activeFocus
            color: "transparent"
            border.color: Qt.rgba(field.focusEdge.r, field.focusEdge.g, field.focusEdge.b, 40 / 255)
        }
        // The shadow under the top edge.
        Rectangle {
            x: 2
            y: 1
            width: parent.width - 4
            height: 1
            color: Qt.rgba(0, 0, 0, 18 / 255)
        }
    }
}
