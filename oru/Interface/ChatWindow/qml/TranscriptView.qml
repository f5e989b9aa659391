pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.Interface.Answer
import Oru.Interface.ChatWindow
import Oru.Interface.ChatWindow.Rows

// The transcript region: one scrolling column with the message stack (rows,
// errand turns, the thinking wave) and the end marker, the edge reports the
// follower judges, and the jump button. Scrolls asked for by the follow
// wiring arrive through ChatTranscript.scrollRequested.
Item {
    id: root
    required property ChatViewModel view
    readonly property ChatTranscript transcript: view.transcript

    clip: true
    onHeightChanged: root.transcript.viewportChanged(height)

    // Set once a frame with the transcript in it is on screen (or, in a
    // window that draws nothing, a moment after it was made).
    property bool drawn: false
    Connections {
        target: root.Window.window
        enabled: !root.drawn
        function onFrameSwapped() {
            root.drawn = true;
        }
    }
    Timer {
        interval: 250
        running: !root.drawn
        onTriggered: root.drawn = true
    }
    // Rows beyond the visible ones are made once the transcript is drawn.
    // In a chat opened while its answer streams they wait until the answer
    // ends or the reader drags, flicks or wheels the list (not when the list
    // settles back within its bounds by itself): each takes longer to make
    // than a piece of the stream may wait. Once made ahead, they stay so.
    property bool makesRowsAhead: false
    readonly property bool rowsAheadWanted: root.drawn
        && (!root.view.isAnswering || scroll.dragging || scroll.flicking || scrollBar.pressed)
    onRowsAheadWantedChanged: if (rowsAheadWanted) root.makesRowsAhead = true
    // Until the opening puts the list where it first shows (the end, or a
    // row asked for), the list makes no row: it would otherwise make the
    // rows at the top of the conversation as it is completed, only to take
    // them away again when the opening moves it, and the conversation's
    // first frame would wait for them.
    property bool placed: false
    Component.onCompleted: {
        root.transcript.attachEdges(edges);
        root.transcript.attachList(root, scroll, easing);
        root.transcript.viewportChanged(height);
        root.transcript.followOpening();
        root.placed = true;
    }

    // The transcript is a list: only the rows near the visible area exist, so
    // a long conversation opens and scrolls as fast as a short one. Once
    // placed, following the end is done by the transcript itself
    // (ChatTranscript.attachList), never asked here.
    function scrollTo(identity: string, toTop: bool, animated: bool) {
        const from = scroll.contentY;
        easing.stop();
        if (!root.placed) {
            // The first placing, with no room to fill, only moves the list;
            // the second makes the rows that show there, and no others.
            if (!root.place(identity, toTop))
                return;
            root.placed = true;
        }
        if (!root.place(identity, toTop))
            return;
        if (!animated)
            return;
        const to = scroll.contentY;
        scroll.contentY = from;
        easing.to = to;
        easing.start();
    }

    // Brings the row `identity` (or the end marker) to the top or bottom
    // edge; false when there is no such row.
    function place(identity: string, toTop: bool): bool {
        if (identity === root.transcript.endIdentity)
            return root.transcript.placeListAtEnd();
        const index = root.transcript.rows.indexOfIdentity(identity);
        if (index < 0)
            return false;
        scroll.positionViewAtIndex(index, toTop ? ListView.Beginning : ListView.End);
        return true;
    }

    // Once the moves of a turn are over (see ListView.bothSides).
    Timer {
        id: bothSidesAgain
        interval: 0
        onTriggered: if (root.rowsAheadWanted && !scroll.moving && !scroll.dragging)
                         scroll.bothSides = 1 - scroll.bothSides
    }

    Connections {
        target: root.transcript
        function onScrollRequested(identity: string, toTop: bool, animated: bool) {
            root.scrollTo(identity, toTop, animated);
        }
    }

    TranscriptEdgesCollector {
        id: edges
        // The list moves its content by itself as it lays rows out; with
        // the reader's hand on it, a move is the reader's.
        readerHolds: scroll.moving || scroll.dragging || scrollBar.pressed
    }

    ListView {
        id: scroll
        objectName: "transcriptScroll"
        anchors.fill: parent
        boundsBehavior: Flickable.StopAtBounds
        // The thumb fades out once the list is still and leaves the scene
        // while clear, as a clear node is still walked on every frame the
        // answer streams.
        T.ScrollBar.vertical: KitScrollBar {
            id: scrollBar
        }
        spacing: 14
        // Rows a screen away on either side are kept made, so scrolling
        // meets laid-out rows. Until the transcript is first drawn only the
        // rows in sight are made, so an opened chat shows without waiting
        // for rows nobody sees yet (and see makesRowsAhead).
        cacheBuffer: root.makesRowsAhead ? 1200 + scroll.bothSides : 0
        // The list keeps rows ahead only on the side it last moved towards,
        // and a move it makes by itself (it re-estimates where its rows
        // start as rows are made, and the content shifts) counts as one
        // down the list: at a conversation's end the rows above were then
        // left unmade until the reader's first scroll, or made, as the list
        // happened to make that move before or after the rows ahead were
        // asked for. Setting the buffer anew (a point more, or less) makes
        // the list fill both sides again; it is done after each such move
        // while nobody scrolls, so every opening keeps the same rows made.
        property int bothSides: 0
        onContentYChanged: if (root.rowsAheadWanted && root.makesRowsAhead && !scroll.moving && !scroll.dragging)
                               bothSidesAgain.restart()
        reuseItems: false
        // No room to fill until placed (see placed); and no current row,
        // which the list would otherwise make and keep, the first one,
        // wherever it scrolls.
        displayMarginEnd: root.placed ? 0 : -(height + 1)
        currentIndex: -1
        model: root.transcript.rows
        delegate: lineComponent

        // The message stack is at most 760 points wide, centred, with 18
        // points of padding around it; below the last row come the thinking
        // wave (while an answer is awaited), the padding and the end marker.
        readonly property real stackWidth: Math.min(760, width) - 2 * 18
        readonly property real stackX: Math.max(0, (width - Math.min(760, width)) / 2) + 18
        readonly property real waveSpace: root.transcript.showsThinkingWave ? 14 + 14 : 0
        topMargin: 18
        bottomMargin: waveSpace + 18 + 14 + 1

        NumberAnimation {
            id: easing
            target: scroll
            property: "contentY"
            duration: 250
            easing.type: Easing.OutQuad
        }

        // Placed in the list's content, so they move with it. The list only
        // estimates where its first row starts; the content's fixed zero
        // beside it lets the collector tell the reader's scrolls from the
        // list revising that estimate or shifting its rows. Each edge is the
        // one-point strip itself, measured with no item of its own.
        Item {
            id: topEdge
            parent: scroll.contentItem
            y: scroll.originY
            width: scroll.width
            height: 1
            TranscriptEdgeWatch {
                item: topEdge
                field: "top"
                space: scroll
                collector: edges
            }
        }
        Item {
            id: topFixedEdge
            parent: scroll.contentItem
            y: 0
            width: scroll.width
            height: 1
            TranscriptEdgeWatch {
                item: topFixedEdge
                field: "topFixed"
                space: scroll
                collector: edges
            }
        }
        // In front of the rows, over the part of the list that can be seen:
        // when the list moves, what is drawn again is this one rectangle
        // rather than the rows' many (see RepaintWhole). Only over the
        // message stack's column and the few points beside it that glyphs
        // and edges at its sides reach into: the rows draw nothing further
        // out, so the bare ground there looks the same wherever the list
        // stands, and a wide window would otherwise fill it again at every
        // move.
        RepaintWhole {
            readonly property real overhang: 4
            parent: scroll.contentItem
            x: scroll.stackX - overhang
            y: scroll.contentY
            z: 100
            width: scroll.stackWidth + 2 * overhang
            height: scroll.height
        }
        // The wave and the jump button are read from their own files the
        // first time each shows: a reopened conversation that is neither
        // waiting for an answer nor scrolled up loads neither type.
        KitMadeWhenDue {
            parent: scroll.contentItem
            x: scroll.stackX
            y: scroll.originY + scroll.contentHeight + 14
            width: 44
            height: 14
            hiddenWhileNotDue: true
            due: root.transcript.showsThinkingWave
            file: Qt.resolvedUrl("TranscriptThinkingSwell.qml")
        }
        Item {
            id: endEdge
            parent: scroll.contentItem
            y: scroll.originY + scroll.contentHeight + scroll.bottomMargin - 1
            width: scroll.width
            height: 1
            TranscriptEdgeWatch {
                item: endEdge
                field: "end"
                space: scroll
                collector: edges
            }
        }
    }

    Component {
        id: lineComponent
        Item {
            id: slot
            required property MessageRowModel row
            required property string kind
            required property bool latestQuestion
            // The row lives as long as this item is bound to it.
            Component.onCompleted: slot.row.viewAttached()
            Component.onDestruction: slot.row.viewDetached()
            width: scroll.width
            height: line.height
            MessageListLine {
                id: line
                x: scroll.stackX
                width: scroll.stackWidth
                height: implicitHeight
                row: slot.row
                kind: slot.kind
                latestQuestion: slot.latestQuestion
                space: scroll
                collector: edges
                transcript: root.transcript
            }
        }
    }

    // Once made the button stays, and fades in and out as it always did.
    KitMadeWhenDue {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10
        due: root.transcript.showsJumpButton
        file: Qt.resolvedUrl("TranscriptJump.qml")
        properties: ({ transcript: root.transcript })
    }
}
