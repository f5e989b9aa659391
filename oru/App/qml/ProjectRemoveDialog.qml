import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.App

// Asks before a project leaves the sidebar (its chats stay).
Item {
    id: removeHolder
    required property ProjectsSection modelData
    anchors.fill: parent
    Dialog {
        objectName: "removeProjectDialog"
        anchors.centerIn: parent
        modal: true
        visible: removeHolder.modelData.removeAsking
        title: removeHolder.modelData.removeTitle
        Label {
            width: 320
            wrapMode: Text.Wrap
            text: removeHolder.modelData.removeMessage
        }
        footer: RowLayout {
            spacing: 8
            Item {
                Layout.fillWidth: true
            }
            Button {
                text: qsTr("Cancel")
                onClicked: removeHolder.modelData.cancelRemove()
            }
            Button {
                objectName: "confirmRemoveProject"
                text: removeHolder.modelData.removeButtonLabel
                palette.buttonText: KitPalette.kitRed
                onClicked: removeHolder.modelData.confirmRemove()
            }
        }
        onClosed: removeHolder.modelData.cancelRemove()
    }
}
