pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// One errand's screen: the transcript, which follows its newest line while
// the person is at the end, above the bottom bar.
Rectangle {
    id: root
    required property TaskScreen screen
    readonly property TaskScreenBody body: screen.body

    implicitWidth: 760
    implicitHeight: 560
    color: KitPalette.kitWindowBackground

    Flickable {
        id: transcript
        objectName: "transcript"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bar.top
        clip: true
        contentWidth: width
        contentHeight: items.height + 32
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        readonly property bool anchorShown: contentY + height >= contentHeight - 1
        onAnchorShownChanged: root.body.bottomAnchorVisible(anchorShown)

        function toEnd() {
            contentY = Math.max(0, contentHeight - height)
        }

        Column {
            id: items
            y: 16
            width: Math.min(transcript.width - 32, 720)
            x: (transcript.width - width) / 2
            spacing: 14
            ErrandScreenUserBubble {
                width: items.width
                text: root.body.ask
            }
            ErrandScreenAgentHeader {}
            ErrandTranscript {
                objectName: "errandTranscript"
                width: items.width
                transcript: root.body.transcript
            }
        }
    }

    Connections {
        target: root.body
        function onFollowRequested() { transcript.toEnd() }
    }

    KitCircleButton {
        objectName: "jumpButton"
        visible: !root.body.atBottom
        opacity: visible ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
        anchors.right: transcript.right
        anchors.bottom: transcript.bottom
        anchors.margins: 12
        size: 36
        symbol: "chevron.down"
        label: "Scroll to the newest"
        tint: root.body.newBelow ? KitPalette.kitAccent : KitPalette.kitLabel
        onActivated: transcript.toEnd()
    }

    ErrandScreenBar {
        id: bar
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(root.width, 720)
        body: root.body
    }
}
