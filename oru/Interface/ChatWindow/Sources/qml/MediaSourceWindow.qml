import QtQuick
import QtQuick.Window
import Oru.Interface.ChatWindow.Sources

// An audio or video source in a small player window. Playback starts when the
// window is shown and stops when it closes.
Window {
    id: window
    required property MediaSourcePlayer viewer

    title: viewer.title
    width: viewer.initialWidth
    height: viewer.initialHeight
    minimumWidth: 360
    minimumHeight: 200
    color: "black"

    MediaSourceView {
        id: view
        anchors.fill: parent
        viewer: window.viewer
    }
    Component.onCompleted: viewer.start(view.videoOutput)
    onVisibleChanged: if (!visible) viewer.stop()
}
