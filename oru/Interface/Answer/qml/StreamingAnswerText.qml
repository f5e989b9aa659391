import QtQuick
import Oru.Interface.Answer

// Shows a streaming message at most ten times a second: the placeholder
// until text arrives, then `content`. A content item with a `stream`
// property (MarkdownAnswer) is given the refresh object itself and follows
// the shown text in C++; any other content gets the shown text in its
// `text` property. `displayGrow` fires after each change of the shown text.
Item {
    id: root
    // Any object with `content` and `statusRaw` (the chat's Message).
    property QtObject message
    property Component placeholder
    property Component content
    // The refresh runs while this is true (the row is on screen).
    property bool onScreen: visible
    readonly property string shown: stream.shown
    signal displayGrow()

    implicitWidth: loader.implicitWidth
    implicitHeight: loader.implicitHeight

    StreamingAnswerTextModel {
        id: stream
        message: root.message
        active: root.onScreen
        onDisplayGrew: root.displayGrow()
    }

    Loader {
        id: loader
        width: root.width
        sourceComponent: stream.showsPlaceholder ? root.placeholder : root.content
        readonly property bool takesStream: item !== null && ("stream" in item)
        onLoaded: if (takesStream) item.stream = stream
    }
    Binding {
        target: loader.item
        property: "text"
        value: stream.shown
        when: loader.item !== null && !stream.showsPlaceholder && !loader.takesStream
    }
}
