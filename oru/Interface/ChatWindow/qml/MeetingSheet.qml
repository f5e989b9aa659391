import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The meeting sheet: the clock and state of the live meeting, its transcript
// as each minute comes back, and Discard, Pause or Resume, and Finish.
Rectangle {
    id: root
    required property ChatViewModel view
    readonly property MeetingSheetModel sheet: view.toolbar.meeting

    width: 560
    implicitWidth: 560
    implicitHeight: 540
    color: KitPalette.sheet
    // The chat window makes the sheet with the window and keeps it hidden:
    // the microphone starts when the person opens it, never before.
    Component.onCompleted: if (root.visible) root.sheet.appeared()
    onVisibleChanged: if (root.visible) root.sheet.appeared()

    Text {
        id: heading
        x: 24
        y: 18
        text: root.sheet.title
        font: KitType.brand(15, KitType.Semibold)
        color: KitPalette.ink
        Accessible.role: Accessible.Heading
    }

    Row {
        id: header
        anchors.top: heading.bottom
        anchors.topMargin: 14
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        Rectangle {
            objectName: "recordingDot"
            width: 10
            height: 10
            radius: 5
            anchors.verticalCenter: parent.verticalCenter
            color: root.sheet.recording ? KitPalette.alert : KitPalette.inkMuted
            opacity: root.sheet.recording ? 1 : 0.6
        }
        Text {
            objectName: "meetingClock"
            text: root.sheet.clock
            font: KitType.brand(22, KitType.Semibold, true)
            color: KitPalette.ink
        }
        Text {
            objectName: "meetingStatus"
            anchors.verticalCenter: parent.verticalCenter
            text: root.sheet.status
            font: KitType.brand(11, KitType.Regular)
            color: KitPalette.inkMuted
        }
    }

    Rectangle {
        id: divider
        anchors.top: header.bottom
        anchors.topMargin: 12
        width: parent.width
        height: 1
        color: KitPalette.line
    }

    ScrollView {
        id: scroller
        anchors.top: divider.bottom
        anchors.bottom: notes.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        clip: true
        contentWidth: availableWidth
        TextEdit {
            id: transcriptText
            objectName: "meetingTranscript"
            width: scroller.availableWidth
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            text: root.sheet.transcript.length > 0 ? root.sheet.transcript : root.sheet.placeholder
            font: KitType.brand(13, KitType.Regular)
            color: root.sheet.transcript.length > 0 ? KitPalette.ink : KitPalette.inkMuted
            // The newest minute shows.
            onTextChanged: scroller.ScrollBar.vertical.position = Math.max(0, 1 - scroller.ScrollBar.vertical.size)
        }
    }

    Column {
        id: notes
        anchors.bottom: buttons.top
        anchors.bottomMargin: 8
        x: 24
        width: parent.width - 48
        spacing: 4
        Text {
            visible: root.sheet.errorMessage.length > 0
            width: parent.width
            wrapMode: Text.Wrap
            text: root.sheet.errorMessage
            font: KitType.brand(11, KitType.Regular)
            color: KitPalette.alert
        }
        Text {
            visible: root.sheet.needsCredit
            width: parent.width
            wrapMode: Text.Wrap
            text: root.sheet.creditNote
            font: KitType.brand(11, KitType.Regular)
            color: KitPalette.alert
        }
        Text {
            visible: root.sheet.endingNote.length > 0
            width: parent.width
            wrapMode: Text.Wrap
            text: root.sheet.endingNote
            font: KitType.brand(11, KitType.Regular)
            color: KitPalette.inkMuted
        }
    }

    Row {
        id: buttons
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
        x: 24
        width: parent.width - 48
        spacing: 12
        readonly property int count: root.sheet.pauseLabel.length > 0 ? 3 : 2
        readonly property real buttonWidth: (width - spacing * (count - 1)) / count
        Button {
            objectName: "discardButton"
            width: buttons.buttonWidth
            text: root.sheet.discardLabel
            font: KitType.brand(13, KitType.Regular)
            onClicked: root.sheet.discard()
        }
        Button {
            objectName: "pauseButton"
            visible: root.sheet.pauseLabel.length > 0
            width: buttons.buttonWidth
            text: root.sheet.pauseLabel
            font: KitType.brand(13, KitType.Regular)
            onClicked: root.sheet.pauseOrResume()
        }
        Button {
            objectName: "finishButton"
            width: buttons.buttonWidth
            enabled: !root.sheet.finishing
            text: root.sheet.finishing ? "" : root.sheet.finishLabel
            font: KitType.brand(13, KitType.Semibold)
            highlighted: true
            onClicked: root.sheet.finish()
            BusyIndicator {
                anchors.centerIn: parent
                visible: root.sheet.finishing
                running: visible
                implicitWidth: 18
                implicitHeight: 18
            }
        }
    }

    Rectangle {
        objectName: "discardConfirmation"
        visible: root.sheet.confirmingDiscard
        anchors.centerIn: parent
        width: 320
        height: confirmColumn.implicitHeight + 32
        radius: 12
        color: KitPalette.surface
        border.color: KitPalette.line
        Column {
            id: confirmColumn
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 12
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: root.sheet.discardQuestion
                font: KitType.brand(13, KitType.Semibold)
                color: KitPalette.ink
            }
            Row {
                spacing: 10
                Button {
                    text: root.sheet.keepLabel
                    font: KitType.brand(12, KitType.Regular)
                    onClicked: root.sheet.keepTranscribing()
                }
                Button {
                    text: root.sheet.discardLabel
                    font: KitType.brand(12, KitType.Regular)
                    palette.buttonText: KitPalette.alert
                    onClicked: root.sheet.confirmDiscard()
                }
            }
        }
    }

    Shortcut {
        sequence: "Esc"
        onActivated: root.sheet.close()
    }
}
