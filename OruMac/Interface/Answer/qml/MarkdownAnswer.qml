import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer

// An answer's Markdown, drawn block by block from MarkdownAnswerModel.
// The caller gives the prose, its numbered sources and the flags; the
// model prepares, parses and styles the text, and routes links.
Item {
    id: root
    // The text: `prose`, or the shown text of a StreamingAnswerText (`stream`).
    property alias prose: answerModel.prose
    property alias stream: answerModel.stream
    property var sources: []
    property bool isStreaming: false
    property bool systemFace: false
    property real bodySize: 18
    // Compact width reflows tables wider than three columns into lists.
    property bool compact: false
    // Never load the answer's pictures (memory suggestion cards).
    property bool offlineImages: false
    readonly property MarkdownAnswerModel model: answerModel
    // Converted once and shared by every block.
    readonly property var look: answerModel.look

    implicitWidth: 640
    implicitHeight: column.height
    height: implicitHeight
    clip: heightAnimation.running

    Behavior on height {
        enabled: answerModel.animateInsertions
        NumberAnimation {
            id: heightAnimation
            duration: answerModel.changeDuration
            easing.type: Easing.OutQuad
        }
    }

    // Fades a new block in over the change animation's time.
    function fadeIn(item) {
        item.opacity = 0;
        fade.createObject(item, {target: item, duration: answerModel.changeDuration}).start();
    }
    Component {
        id: fade
        NumberAnimation {
            property: "opacity"
            to: 1
            easing.type: Easing.OutQuad
            onFinished: destroy()
        }
    }

    MarkdownAnswerModel {
        id: answerModel
        sources: root.sources
        isStreaming: root.isStreaming
        systemFace: root.systemFace
        bodySize: root.bodySize
        compact: root.compact
        offlineImages: root.offlineImages
        palette: KitPalette
        textScale: KitType.scale
        reduceMotion: KitMotion.reduceMotion
    }

    Column {
        id: column
        width: root.width
        Repeater {
            model: answerModel
            delegate: MarkdownBlock {
                width: column.width
                answer: answerModel
                look: root.look
                view: root
            }
        }
    }
}
