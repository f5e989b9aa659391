import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow
import Oru.Interface.Settings

// Speak Selection: the switch, then (while on) the voice, the consent
// reminder for the Oru voice, the speed, the shortcut with its recording and
// the one line of feedback.
SettingsGroup {
    id: root
    required property SpeakSelectionSectionModel section
    header: section.header
    footer: section.footer

    Component.onCompleted: root.section.appeared()
    Component.onDestruction: root.section.disappeared()

    KitSwitch {
        id: toggle
        objectName: "speakSwitch"
        width: parent.width
        text: root.section.toggleLabel
        checked: root.section.enabled
        font: KitType.brand(13, KitType.Regular)
        onToggled: {
            const value = toggle.checked
            toggle.checked = Qt.binding(() => root.section.enabled)
            root.section.setEnabled(value)
        }
    }
    SettingsSegments {
        objectName: "speakVoice"
        visible: root.section.enabled
        width: parent.width
        label: root.section.routeLabel
        labels: root.section.routeLabels
        current: root.section.routeIndex
        onChosen: index => root.section.chooseRoute(index)
    }
    Column {
        objectName: "speakConsent"
        visible: root.section.showsConsentWarning
        width: parent.width
        spacing: 7
        Row {
            spacing: 6
            KitIcon {
                name: "exclamationmark.triangle.fill"
                size: 12
                tint: KitPalette.alert
            }
            Text {
                text: root.section.consentWarning
                font: KitType.brand(11, KitType.Regular)
                color: KitPalette.alert
            }
        }
        Button {
            text: root.section.consentButton
            font: KitType.brand(11, KitType.Regular)
            onClicked: root.section.reviewConsent()
        }
    }
    SettingsSegments {
        objectName: "speakSpeed"
        visible: root.section.enabled
        width: parent.width
        label: root.section.speedLabel
        labels: root.section.speedLabels
        current: root.section.speedIndex
        onChosen: index => root.section.chooseSpeed(index)
    }
    Item {
        visible: root.section.enabled
        width: parent.width
        implicitHeight: Math.max(hotkeyCaption.implicitHeight, record.implicitHeight)
        Text {
            id: hotkeyCaption
            anchors.verticalCenter: parent.verticalCenter
            text: root.section.hotkeyLabel
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.ink
        }
        Text {
            objectName: "speakHotkey"
            anchors.right: record.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: root.section.hotkeyText
            font: KitType.brand(13, KitType.Bold, true)
            color: root.section.recording ? KitPalette.accent : KitPalette.inkMuted
        }
        Button {
            id: record
            objectName: "speakRecord"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: root.section.recordButton
            font: KitType.brand(12, KitType.Regular)
            onClicked: root.section.toggleRecording()
        }
    }
    Text {
        objectName: "speakFeedback"
        visible: text.length > 0
        width: parent.width
        text: root.section.feedback
        wrapMode: Text.Wrap
        font: KitType.brand(11, KitType.Regular)
        color: root.section.feedbackIsAlert ? KitPalette.alert : KitPalette.inkMuted
    }
    // The cloud-AI consent sheet over the window, until the person decides.
    Popup {
        objectName: "speakConsentSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: root.section.showsConsent
        padding: 0
        AIConsentView {
            consent: root.section.consent
            availableWidth: Overlay.overlay ? Overlay.overlay.width - 24 : 560
            availableHeight: Overlay.overlay ? Overlay.overlay.height - 24 : 620
        }
    }
}
