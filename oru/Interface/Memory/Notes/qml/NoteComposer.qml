import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// The ask field under a note: a growing text field, dictation, and send
// (stop while an answer streams). Every action is the talk's.
Item {
    id: root
    required property MemoryNoteTalkModel talk
    implicitHeight: card.implicitHeight + 24

    Rectangle {
        id: card
        anchors.fill: parent
        anchors.margins: 12
        implicitHeight: row.implicitHeight + 20
        radius: 16
        color: KitPalette.surface
        border.color: KitPalette.line
        border.width: 1

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.topMargin: 10
            anchors.bottomMargin: 10
            spacing: 8

            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(field.implicitHeight, field.font.pixelSize * 1.4 * 5 + 8)
                TextArea {
                    id: field
                    objectName: "noteAskField"
                    placeholderText: root.talk.prompt
                    Accessible.name: root.talk.prompt
                    text: root.talk.draft
                    wrapMode: TextEdit.Wrap
                    font: KitType.style(KitType.Body)
                    color: KitPalette.ink
                    placeholderTextColor: KitPalette.inkFaint
                    background: Item {}
                    onTextChanged: if (text !== root.talk.draft) root.talk.draft = text
                    Keys.onReturnPressed: event => {
                        if (event.modifiers & Qt.ControlModifier)
                            root.talk.sendOrStop();
                        else if (event.modifiers & Qt.ShiftModifier)
                            event.accepted = false;
                        else
                            root.talk.send();
                    }
                }
            }
            ToolButton {
                objectName: "noteDictate"
                Accessible.name: root.talk.dictationLabel
                ToolTip.visible: hovered
                ToolTip.text: root.talk.dictationLabel
                contentItem: KitIcon {
                    name: root.talk.dictationSymbol
                    tint: root.talk.dictating ? KitPalette.alert : KitPalette.inkMuted
                }
                background: Item {}
                onClicked: root.talk.toggleDictation()
            }
            ToolButton {
                objectName: "noteSend"
                Accessible.name: root.talk.sendLabel
                ToolTip.visible: hovered
                ToolTip.text: root.talk.sendTooltip
                contentItem: KitIcon {
                    name: root.talk.sendSymbol
                    tint: KitPalette.accent
                    size: 20
                }
                background: Item {}
                onClicked: root.talk.working ? root.talk.stopAnswer() : root.talk.send()
            }
        }
    }
}
