pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// An errand's turn in the chat: the assistant's header, then the errand's
// body while it is on this computer (transcript, approval card, follow-up
// failure line, stop control), or the message's text and a line saying the
// errand is gone.
Item {
    id: root
    required property ErrandTurnViewModel errand

    implicitWidth: 720
    implicitHeight: stack.implicitHeight

    Column {
        id: stack
        width: Math.min(root.width, 720)
        spacing: 14

        ErrandScreenAgentHeader {}

        Loader {
            id: body
            objectName: "turnBody"
            width: stack.width
            active: root.errand.hasRunner
            visible: active
            sourceComponent: bodyComponent
        }

        TextEdit {
            objectName: "turnContent"
            visible: root.errand.showsContent
            width: stack.width
            ReaderType.reading: true
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            text: root.errand.content
            font: KitType.brand(15 * ReaderType.scale, KitType.Regular)
            color: KitPalette.kitLabel
        }

        Text {
            objectName: "turnGone"
            visible: root.errand.showsGoneLine
            width: stack.width
            ReaderType.reading: true
            wrapMode: Text.Wrap
            text: root.errand.goneLine
            font: KitType.brand(13 * ReaderType.scale, KitType.Regular)
            color: KitPalette.kitSecondaryLabel
        }
    }

    Component {
        id: bodyComponent
        Column {
            id: parts
            readonly property ErrandTurnBodyModel turn: root.errand.body
            spacing: 14

            ErrandTranscript {
                width: parts.width
                transcript: parts.turn.transcript
            }

            TaskApprovalCard {
                objectName: "turnApproval"
                width: parts.width
                card: parts.turn.approvalCard
                visible: parts.turn.showsApproval
            }

            Text {
                objectName: "turnFollowUpFailure"
                visible: parts.turn.showsFollowUpFailure
                width: parts.width
                ReaderType.reading: true
                wrapMode: Text.Wrap
                text: parts.turn.followUpFailureLine
                font: KitType.brand(13 * ReaderType.scale, KitType.Regular)
                color: KitPalette.kitRed
            }

            Item {
                objectName: "turnStop"
                visible: parts.turn.showsStop
                width: stopLabel.implicitWidth
                height: Math.max(44, stopLabel.implicitHeight)
                Accessible.role: Accessible.Button
                Accessible.name: parts.turn.stopTitle
                Accessible.onPressAction: parts.turn.stop()

                Row {
                    id: stopLabel
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    KitIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "stop.circle"
                        size: 14
                        weight: KitType.Medium
                        tint: KitPalette.kitRed
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: parts.turn.stopTitle
                        font: KitType.brand(14, KitType.Medium)
                        color: KitPalette.kitRed
                        Accessible.ignored: true
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: parts.turn.stop()
                }
            }
        }
    }
}
