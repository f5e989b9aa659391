import QtQuick
import QtQuick.Controls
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
        // Sized by the wrapped text's width: left to the label, the dialog
        // took the width of the text on one line and sized itself round it.
        contentWidth: 320
        visible: removeHolder.modelData.removeAsking
        title: removeHolder.modelData.removeTitle
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: removeHolder.modelData.removeMessage
        }
        // The box lays the buttons out with the dialog's own padding round them;
        // they take no roles, so they keep their order and close the dialog
        // only through the model.
        footer: DialogButtonBox {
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
