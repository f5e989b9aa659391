import QtQuick
import QtQuick.Controls
import Oru.Interface.Memory.Notes

// The Memory welcome as a sheet over the main window. The window reads this
// file only when the sheet is due. However it closes, it counts as seen.
Popup {
    id: popup
    required property MemoryWelcomeModel welcome
    objectName: "memoryWelcomeSheet"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 440
    height: Math.min(640, parent ? parent.height - 20 : 640)
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    visible: welcome.showing
    onClosed: welcome.dismiss()

    contentItem: MemoryWelcomeSheet {
        welcome: popup.welcome
        focus: true
    }
}
