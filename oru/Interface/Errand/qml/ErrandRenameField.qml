import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// "Rename this errand": a title field with Save and Cancel, and the
// "Not saved" alert when the change could not be kept.
Item {
    id: root
    required property TaskRenameAlert rename

    Popup {
        id: field
        objectName: "renameField"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 340
        modal: true
        padding: 18
        visible: root.rename.open
        closePolicy: Popup.CloseOnEscape
        onClosed: if (root.rename.open) root.rename.cancel()
        onOpened: title.forceActiveFocus()

        background: Rectangle {
            radius: 12
            color: KitPalette.kitControlBackground
            border.color: KitPalette.kitSeparator
            border.width: 1
        }
        Column {
            spacing: 12
            Text {
                width: field.availableWidth
                horizontalAlignment: Text.AlignHCenter
                text: root.rename.heading
                font: KitType.brand(14, KitType.Semibold)
                color: KitPalette.kitLabel
            }
            TextField {
                id: title
                objectName: "renameText"
                width: field.availableWidth
                placeholderText: root.rename.placeholder
                text: root.rename.text
                onTextEdited: {
                    root.rename.text = title.text
                    if (title.text !== root.rename.text)
                        title.text = root.rename.text
                }
                onAccepted: root.rename.save()
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                Button {
                    text: "Cancel"
                    onClicked: root.rename.cancel()
                }
                Button {
                    objectName: "saveButton"
                    text: "Save"
                    highlighted: true
                    onClicked: root.rename.save()
                }
            }
        }
    }

    ErrandActionsAlert {
        objectName: "notSavedAlert"
        shown: root.rename.problemShown
        heading: root.rename.problemHeading
        message: root.rename.problem
        primaryLabel: "OK"
        onPrimary: root.rename.dismissProblem()
        onSecondary: root.rename.dismissProblem()
    }
}
