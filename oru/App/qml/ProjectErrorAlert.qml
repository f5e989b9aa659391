import QtQuick
import QtQuick.Controls
import Oru.App

// Says why a folder could not become a project.
Item {
    id: errorHolder
    required property ProjectsSection modelData
    anchors.fill: parent
    Dialog {
        objectName: "projectErrorAlert"
        anchors.centerIn: parent
        modal: true
        // Sized by the wrapped text's width: left to the label, the dialog
        // took the width of the text on one line and sized itself round it.
        contentWidth: 320
        visible: errorHolder.modelData.showsError
        title: errorHolder.modelData.errorTitle
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: errorHolder.modelData.errorText
        }
        standardButtons: Dialog.Ok
        onClosed: errorHolder.modelData.dismissError()
    }
}
