import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.App

// One consent question in a small window of its own: the question, then
// "Don't Allow" and "Allow" (the default, taken by Return). Closing the
// window answers no.
Window {
    id: root
    required property ConsentQuestion question

    title: root.question.title
    color: KitPalette.canvas
    flags: Qt.Dialog
    width: 440
    height: Math.max(150, content.implicitHeight + 40)
    minimumWidth: 360
    minimumHeight: 130

    onClosing: root.question.dismiss()

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        Label {
            objectName: "consentTitle"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.question.title
            font: KitType.brand(15, KitType.Semibold)
            color: KitPalette.kitLabel
        }
        Label {
            objectName: "consentText"
            Layout.fillWidth: true
            Layout.fillHeight: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.question.text
            color: KitPalette.kitSecondaryLabel
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Button {
                objectName: "consentDeny"
                text: root.question.denyLabel
                onClicked: root.question.deny()
            }
            Button {
                id: allowButton
                objectName: "consentAllow"
                text: root.question.allowLabel
                highlighted: true
                focus: true
                onClicked: root.question.allow()
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.question.allow()
    }
    Shortcut {
        sequence: "Esc"
        onActivated: root.question.deny()
    }
}
