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
        visible: errorHolder.modelData.showsError
        title: errorHolder.modelData.errorTitle
        Label {
            width: 320
            wrapMode: Text.Wrap
            text: errorHolder.modelData.errorText
        }
        standardButtons: Dialog.Ok
        onClosed: errorHolder.modelData.dismissError()
    }
}
