import QtQuick
import Oru.Interface.Answer

// A clear, non-interactive reporter of one transcript edge: place it inside
// the item it measures (it fills it). It reports the top of that item in the
// coordinate space `space` (the transcript's visible frame, "chat-scroll") to
// `collector`: `field` "top" on the stack of rows, "end" on the end marker,
// "question" on every message row, known only while `tracked`. The
// measuring is C++ (TranscriptEdgeWatch): it runs on every refresh of a
// streaming answer, and in script it left garbage each time.
Item {
    id: root
    property string field: "top"
    property bool tracked: true
    property Item space
    property TranscriptEdgesCollector collector

    anchors.fill: parent
    enabled: false
    Accessible.ignored: true

    // Measures by itself on every move of the reporter, of what holds it
    // and of the space.
    TranscriptEdgeWatch {
        item: root
        field: root.field
        tracked: root.tracked
        space: root.space
        collector: root.collector
    }
}
