import QtQuick
import QtQuick.Controls
import Oru.Interface.Answer
import Oru.Interface.ChatWindow.Rows

// The answer as selectable text, over the window: an answer's row reads it
// from this file the first time the person asks for it, so a row shown
// reads none of the style's popup files.
Popup {
    id: sheet
    required property MessageRowModel row

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 0
    onClosed: sheet.row.selecting = false
    onAboutToShow: selectable.setSource(sheet.row.selectableAnswerComponent,
                                        {"message": sheet.row.answerMessage,
                                         "answerText": sheet.row.displayText,
                                         "sources": sheet.row.citationSources})
    onAboutToHide: selectable.source = ""
    Loader {
        id: selectable
        onLoaded: (item as SelectableAnswer).dismiss.connect(() => { sheet.row.selecting = false; })
    }
}
