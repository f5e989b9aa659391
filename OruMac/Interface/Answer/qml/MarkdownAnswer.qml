import QtQuick
import Oru.Kit
import Oru.Answer

// An answer's Markdown, drawn block by block from MarkdownAnswerModel.
// The caller gives the prose, its numbered sources and the flags; the
// model prepares, parses and styles the text, and routes links.
Item {
    id: root
    property string prose
    property var sources: []
    property bool isStreaming: false
    property bool systemFace: false
    property real bodySize: 18
    // Compact width reflows tables wider than three columns into lists.
    property bool compact: false
    // Never load the answer's pictures (memory suggestion cards).
    property bool offlineImages: false
    readonly property MarkdownAnswerModel model: answerModel

    implicitWidth: 640
    implicitHeight: column.height
    height: implicitHeight
    clip: heightAnimation.running

    Behavior on height {
        enabled: answerModel.animateChanges
        NumberAnimation {
            id: heightAnimation
            duration: answerModel.changeDuration
            easing.type: Easing.OutQuad
        }
    }

    MarkdownAnswerModel {
        id: answerModel
        prose: root.prose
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
            }
        }
    }
}
