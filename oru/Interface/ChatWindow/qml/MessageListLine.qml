pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Answer
import Oru.Interface.ChatWindow
import Oru.Interface.ChatWindow.Rows

// One line of the message list: a message row, or the errand turn of an
// answer that belongs to an errand. The latest question's line reports its
// top edge to the transcript's edge collector.
Item {
    id: line
    required property MessageRowModel row
    required property string kind
    required property bool latestQuestion
    required property Item space
    required property TranscriptEdgesCollector collector
    required property ChatTranscript transcript

    implicitHeight: body.implicitHeight

    Loader {
        id: body
        width: line.width
        // Required properties arrive one by one while the line is made: the
        // body is chosen once all are there, then again on a change of kind.
        property bool ready: false
        function load() {
            if (!ready)
                return;
            if (line.kind === "errandTurn")
                setSource("ErrandTurnView.qml", {row: line.row, transcript: line.transcript});
            else
                // The message row is the rows module's: every module's files
                // live in the resources under the path its name spells.
                setSource("qrc:/qt/qml/Oru/Interface/ChatWindow/Rows/MessageRow.qml", {row: line.row});
        }
        Component.onCompleted: {
            ready = true;
            load();
        }
    }
    onKindChanged: body.load()

    // Measures the line itself, with no item of its own: every line has one,
    // and only the latest question's reports.
    TranscriptEdgeWatch {
        item: line
        field: "question"
        tracked: line.latestQuestion
        space: line.space
        collector: line.collector
    }
}
