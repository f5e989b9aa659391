import QtQuick
import Oru.Interface.Answer

// A clear, non-interactive reporter of one transcript edge: place it inside
// the item it measures (it fills it). It reports the top of that item in the
// coordinate space `space` (the transcript's visible frame, "chat-scroll") to
// `collector`: `field` "top" on the stack of rows, "end" on the end marker,
// "question" on every message row, known only while `tracked`.
Item {
    id: root
    property string field: "top"
    property bool tracked: true
    property Item space
    property TranscriptEdgesCollector collector

    anchors.fill: parent
    enabled: false
    Accessible.ignored: true

    function publish() {
        if (!root.collector || !root.space)
            return;
        if (root.field === "question" && !root.tracked) {
            root.collector.withdraw(root);
            return;
        }
        root.collector.report(root, root.field, root.mapToItem(root.space, 0, 0).y);
    }

    onTrackedChanged: publish()
    onFieldChanged: publish()
    onSpaceChanged: publish()
    onCollectorChanged: publish()
    onYChanged: publish()
    Connections {
        target: root.parent
        ignoreUnknownSignals: true
        function onYChanged() { root.publish() }
    }
    Connections {
        target: root.space
        ignoreUnknownSignals: true
        function onContentYChanged() { root.publish() }
        function onContentHeightChanged() { root.publish() }
        function onHeightChanged() { root.publish() }
    }
    Component.onCompleted: publish()
    Component.onDestruction: if (root.collector) root.collector.withdraw(root)
}
