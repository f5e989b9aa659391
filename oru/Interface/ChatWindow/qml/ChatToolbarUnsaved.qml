import QtQuick
import Oru.Interface.ChatWindow

// The toolbar button that offers again a transcript whose save did not happen.
ToolbarButton {
    id: root
    required property ChatToolbar toolbar

    symbol: "square.and.arrow.down"
    label: root.toolbar.unsavedTranscriptLabel
    help: root.toolbar.unsavedTranscriptHelp
    onActivated: root.toolbar.offerUnsavedTranscript()
}
