import QtQuick
import QtQuick.Window
import Oru.Interface.Answer

// The picture viewer in a window of its own, in front of the chat window;
// closing it in any way ends the viewer's work. It frees itself when closed.
Window {
    id: window
    property Message message
    property int startIndex: 0

    title: qsTr("Pictures")
    width: 960
    height: 720
    minimumWidth: 640
    minimumHeight: 480
    modality: Qt.WindowModal
    color: "black"

    PictureViewer {
        id: sheet
        anchors.fill: parent
        message: window.message
        startIndex: window.startIndex
        onDismiss: window.close()
    }
    // The sheet takes the keyboard as it opens: arrows step, Escape closes.
    Component.onCompleted: sheet.forceActiveFocus()
    onVisibleChanged: if (!visible) {
        sheet.viewer.closed();
        window.destroy();
    }
}
