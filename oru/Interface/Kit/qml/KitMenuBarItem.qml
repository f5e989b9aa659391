import QtQuick
import QtQuick.Templates as T

// A title in a KitMenuBar: its text on the bar's ground, and in the
// palette's highlight colours while it is brought up or its menu is open.
// Built on the controls' own type: a window that names it reads no file of
// the style for its titles.
T.MenuBarItem {
    id: title

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 6
    spacing: 6

    contentItem: Text {
        text: title.text
        font: title.font
        color: title.down || title.highlighted ? title.palette.highlightedText : title.palette.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 20
        implicitHeight: 20
        visible: title.down || title.highlighted
        color: title.palette.highlight
    }
}
