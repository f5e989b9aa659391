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
            visible: root.errand.hasRunner
            // Made again only when the turn finds another runner.
            function load() {
                if (root.errand.hasRunner)
                    setSource("ErrandChatTurnBody.qml", {body: root.errand.body});
                else
                    setSource("");
            }
            Component.onCompleted: load()
            Connections {
                target: root.errand
                function onBodyChanged() { body.load() }
            }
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
}
