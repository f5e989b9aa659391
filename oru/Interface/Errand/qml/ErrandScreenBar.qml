pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// Under the transcript: the approval card while one waits, the running steps
// with their stop control, the line that says a follow-up could not be sent,
// and the answer or follow-up box. The screen decides which are there.
Item {
    id: root
    required property TaskScreenBody body

    implicitHeight: stack.height + 18
    height: implicitHeight

    Column {
        id: stack
        x: 12
        y: 8
        width: root.width - 24
        spacing: 8

        TaskApprovalCard {
            objectName: "approvalCard"
            visible: root.body.approvalShown
            width: stack.width
            card: root.body.approvalCard
        }

        StepStrip {
            objectName: "stepStrip"
            visible: root.body.stripShown
            width: stack.width
            strip: root.body.strip
        }

        Text {
            objectName: "failureLine"
            visible: root.body.failureLineShown
            width: stack.width
            wrapMode: Text.Wrap
            text: root.body.failureLine
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.kitRed
        }

        KitComposer {
            id: box
            objectName: "replyBox"
            visible: root.body.boxMode !== "none"
            width: stack.width
            placeholder: root.body.boxPlaceholder
            accessibilityLabel: root.body.boxAccessibilityLabel
            sendLabel: root.body.boxSendLabel
            problem: root.body.boxProblem
            Component.onCompleted: {
                box.text = root.body.reply
                root.body.shown()
            }
            onTextChanged: root.body.reply = box.text
            onSend: root.body.send()
        }
    }

    Connections {
        target: root.body
        function onReplyChanged() {
            if (box.text !== root.body.reply)
                box.text = root.body.reply
        }
    }
}
