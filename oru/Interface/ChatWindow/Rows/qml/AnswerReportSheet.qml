import QtQuick
import QtQuick.Controls
import Oru.Interface.ChatWindow.Rows

// The report sheet over the window: an answer's row reads it from this file
// the first time the person opens it, so a row shown reads none of the
// style's popup files.
Popup {
    id: popup
    required property MessageRowModel row

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 0
    onClosed: popup.row.reportOpen = false
    onAboutToShow: sheet.setSource(popup.row.reportSheetComponent, {"model": popup.row.reportSheet})
    onAboutToHide: sheet.source = ""
    Loader {
        id: sheet
    }
}
