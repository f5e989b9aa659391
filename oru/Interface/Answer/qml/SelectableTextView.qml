import QtQuick
import QtQuick.Controls

// A read-only, selectable, scrolling text view with clickable links and no
// background of its own.
ScrollView {
    id: root
    property string html
    property font textFont
    property var look: ({})
    signal linkClicked(string link)
    readonly property alias textEdit: edit

    clip: true
    contentWidth: availableWidth

    TextEdit {
        id: edit
        width: root.availableWidth
        leftPadding: root.look.insetH
        rightPadding: root.look.insetH
        topPadding: root.look.insetV
        bottomPadding: root.look.insetV
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        persistentSelection: true
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.Wrap
        text: root.html
        font: root.textFont
        color: root.look.ink
        selectionColor: root.look.selection
        selectedTextColor: root.look.ink
        onLinkActivated: (link) => root.linkClicked(link)
        Accessible.role: Accessible.EditableText
        Accessible.name: root.look.accessibleName
        Accessible.readOnly: true
        HoverHandler {
            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
    }
}
