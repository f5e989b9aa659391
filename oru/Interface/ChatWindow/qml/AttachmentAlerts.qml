pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.ChatWindow

// The chat's attachment alerts: asking to trust a folder, then what went
// wrong with a file, each while the attachments say it shows. Read from its
// own file when the first one shows, so opening a chat loads neither.
Item {
    id: root
    required property ChatAttachments attachments

    Repeater {
        model: root.attachments.showsTrustAlert ? 1 : 0
        delegate: AttachmentAlert {
            objectName: "trustAlert"
            anchors.fill: root
            title: root.attachments.trustTitle
            message: root.attachments.trustMessage
            primaryText: root.attachments.trustButton
            secondaryText: root.attachments.cancelButton
            onPrimary: root.attachments.trustFolder()
            onSecondary: root.attachments.advanceTrustQueue()
            onDismissed: root.attachments.trustAlertDismissed()
        }
    }
    Repeater {
        model: root.attachments.showsAlert ? 1 : 0
        delegate: AttachmentAlert {
            objectName: "attachmentAlert"
            anchors.fill: root
            title: root.attachments.alertTitle
            message: root.attachments.alertMessage
            primaryText: root.attachments.alertButton
            onPrimary: root.attachments.dismissAlert()
            onDismissed: root.attachments.dismissAlert()
        }
    }
}
