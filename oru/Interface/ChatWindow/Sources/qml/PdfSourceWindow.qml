import QtQuick
import QtQuick.Window
import Oru.Interface.ChatWindow.Sources

// A PDF source in a window of its own. It stays alive while it is visible;
// whoever opened it lets it go once it has been closed.
Window {
    id: window
    required property PdfSourceViewer viewer

    title: viewer.title
    width: viewer.initialWidth
    height: viewer.initialHeight
    minimumWidth: 320
    minimumHeight: 240

    PdfSourceView {
        anchors.fill: parent
        viewer: window.viewer
    }
}
