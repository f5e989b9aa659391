pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Answer
import Oru.Interface.ChatWindow

// The transcript region: one scrolling column with the message stack (rows,
// errand turns, the thinking wave) and the end marker, the edge reports the
// follower judges, and the jump button. Scrolls asked for by the follow
// wiring arrive through ChatTranscript.scrollRequested.
Item {
    id: root
    required property MacChatView view
    readonly property ChatTranscript transcript: view.transcript

    clip: true
    onHeightChanged: root.transcript.viewportChanged(height)
    Component.onCompleted: {
        root.transcript.attachEdges(edges);
        root.transcript.viewportChanged(height);
        root.transcript.followOpening();
    }

    function itemFor(identity: string): Item {
        if (identity === root.transcript.endIdentity)
            return endMarker;
        return rows.itemAt(root.transcript.rows.indexOfIdentity(identity));
    }

    function scrollTo(identity: string, toTop: bool, animated: bool) {
        const target = root.itemFor(identity);
        if (!target)
            return;
        const y = target.mapToItem(scroll.contentItem, 0, 0).y;
        const wanted = toTop ? y : y + target.height - scroll.height;
        const limit = Math.max(0, scroll.contentHeight - scroll.height);
        const contentY = Math.max(0, Math.min(wanted, limit));
        easing.stop();
        if (animated) {
            easing.to = contentY;
            easing.start();
        } else {
            scroll.contentY = contentY;
        }
    }

    Connections {
        target: root.transcript
        function onScrollRequested(identity: string, toTop: bool, animated: bool) {
            root.scrollTo(identity, toTop, animated);
        }
    }

    TranscriptEdgesCollector {
        id: edges
    }

    Flickable {
        id: scroll
        objectName: "transcriptScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        NumberAnimation {
            id: easing
            target: scroll
            property: "contentY"
            duration: 250
            easing.type: Easing.OutQuad
        }

        Column {
            id: content
            width: scroll.width
            spacing: 14

            // The message stack with its padding, at most 760 points wide, centred.
            Item {
                width: content.width
                height: stackBox.height + 2 * 18

                Item {
                    id: stackBox
                    x: Math.max(0, (content.width - Math.min(760, content.width)) / 2) + 18
                    y: 18
                    width: Math.min(760, content.width) - 2 * 18
                    height: stack.height

                    TranscriptEdgeReporter {
                        field: "top"
                        space: scroll
                        collector: edges
                    }

                    Column {
                        id: stack
                        width: stackBox.width
                        spacing: 14

                        Repeater {
                            id: rows
                            model: root.transcript.rows
                            delegate: MessageListLine {
                                width: stack.width
                                space: scroll
                                collector: edges
                                transcript: root.transcript
                            }
                        }

                        ThinkingSwell {
                            visible: root.transcript.showsThinkingWave
                            width: 44
                            height: visible ? 14 : 0
                        }
                    }
                }
            }

            Item {
                id: endMarker
                width: content.width
                height: 1
                TranscriptEdgeReporter {
                    field: "end"
                    space: scroll
                    collector: edges
                }
            }
        }
    }

    TranscriptJumpButton {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10
        shown: root.transcript.showsJumpButton
        onActivated: root.transcript.jumpToLatest()
    }
}
