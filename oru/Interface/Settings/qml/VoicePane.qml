pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow
import Oru.Interface.Settings

// The Voice pane: dictation into other programs (its switch, what the
// desktop must allow, cloud or local transcription, the shortcut and the
// live status), then Speak Selection with the link to the desktop's own
// settings it needs.
Item {
    id: root
    required property VoicePaneModel pane
    readonly property DictationPaneModel dictation: root.pane.dictation
    // The whole form, so a picture of the pane shows all of it.
    implicitWidth: 560
    implicitHeight: form.contentHeight

    component WarningRow: Column {
        id: warning
        property string text
        property string button
        signal clicked()
        width: parent.width
        spacing: 7
        Row {
            width: parent.width
            spacing: 6
            KitIcon { name: "exclamationmark.triangle.fill"; tint: KitPalette.alert; size: 11 }
            Text {
                width: parent.width - 24
                text: warning.text
                wrapMode: Text.Wrap
                font: KitType.brand(11, KitType.Regular)
                color: KitPalette.alert
            }
        }
        Button {
            text: warning.button
            font: KitType.brand(11, KitType.Regular)
            icon.source: KitIcons.source("arrow.up.forward.app", KitPalette.ink, KitType.Regular)
            onClicked: warning.clicked()
        }
    }
    // A switch that shows what the model holds and only reports a flip.
    component BoundSwitch: KitSwitch {
        id: flip
        property bool on
        signal flipped(bool value)
        checked: on
        font: KitType.brand(12, KitType.Regular)
        onToggled: {
            const value = flip.checked
            flip.checked = Qt.binding(() => flip.on)
            flip.flipped(value)
        }
    }
    component Line: Text {
        width: parent.width
        wrapMode: Text.Wrap
        font: KitType.brand(11, KitType.Regular)
        color: KitPalette.ink
    }

    SettingsForm {
        id: form
        anchors.fill: parent

        SettingsGroup {
            objectName: "availabilityGroup"
            width: parent.width
            header: "Availability"
            visible: root.dictation !== null
            BoundSwitch {
                objectName: "dictationSwitch"
                text: root.dictation ? root.dictation.enableLabel : ""
                on: root.dictation ? root.dictation.enabled : false
                onFlipped: value => root.dictation.setEnabled(value)
            }
            WarningRow {
                objectName: "accessibilityWarning"
                visible: root.dictation ? root.dictation.showsAccessibilityWarning : false
                text: root.dictation ? root.dictation.accessibilityWarning : ""
                button: root.dictation ? root.dictation.accessibilityButton : ""
                onClicked: root.dictation.openAccessibility()
            }
            WarningRow {
                objectName: "microphoneWarning"
                visible: root.dictation ? root.dictation.showsMicrophoneWarning : false
                text: root.dictation ? root.dictation.microphoneWarning : ""
                button: root.dictation ? root.dictation.microphoneButton : ""
                onClicked: root.dictation.openMicrophone()
            }
        }

        SettingsGroup {
            objectName: "processingGroup"
            width: parent.width
            header: "Processing"
            footer: root.dictation ? root.dictation.processingFooter : ""
            visible: root.dictation !== null
            Row {
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.dictation ? root.dictation.routeLabel : ""
                    font: KitType.brand(12, KitType.Regular)
                    color: KitPalette.ink
                }
                TabBar {
                    objectName: "routePicker"
                    currentIndex: root.dictation ? root.dictation.routeIndex : 0
                    Repeater {
                        model: root.dictation ? root.dictation.routeOptions : []
                        TabButton {
                            required property string modelData
                            required property int index
                            text: modelData
                            width: implicitWidth + 12
                            font: KitType.brand(11, KitType.Regular)
                            onClicked: root.dictation.chooseRoute(index)
                        }
                    }
                }
            }
            Line {
                objectName: "localModelLine"
                visible: root.dictation ? root.dictation.isLocal && root.dictation.modelRow === null : false
                text: root.dictation ? root.dictation.localModelLine : ""
            }
            LocalWhisperModelRow {
                objectName: "localModelRow"
                width: parent.width
                visible: root.dictation ? root.dictation.isLocal && root.dictation.modelRow !== null : false
                row: root.dictation ? root.dictation.modelRow : null
            }
            Line {
                objectName: "cloudText"
                visible: root.dictation ? !root.dictation.isLocal : false
                text: root.dictation ? root.dictation.cloudText : ""
            }
            WarningRow {
                objectName: "consentWarning"
                visible: root.dictation ? root.dictation.showsConsentWarning : false
                text: root.dictation ? root.dictation.consentWarning : ""
                button: root.dictation ? root.dictation.consentButton : ""
                onClicked: root.dictation.reviewConsent()
            }
        }

        SettingsGroup {
            objectName: "hotkeyGroup"
            width: parent.width
            header: "Shortcut"
            footer: root.dictation ? root.dictation.hotkeyFooter : ""
            visible: root.dictation !== null
            Row {
                spacing: 12
                Text {
                    text: "Shortcut"
                    font: KitType.brand(12, KitType.Regular)
                    color: KitPalette.ink
                }
                Text {
                    objectName: "hotkeyText"
                    text: root.dictation ? root.dictation.hotkeyText : ""
                    font.family: "monospace"
                    font.pixelSize: 13
                    font.bold: true
                    color: root.dictation ? KitPalette.color(root.dictation.hotkeyColor) : KitPalette.inkMuted
                }
            }
            Button {
                objectName: "changeHotkey"
                enabled: root.dictation ? root.dictation.enabled : false
                text: root.dictation ? root.dictation.changeHotkeyLabel : ""
                font: KitType.brand(11, KitType.Regular)
                onClicked: root.dictation.toggleShortcutCapture()
            }
            Text {
                objectName: "captureMessage"
                visible: text.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: root.dictation ? root.dictation.captureMessage : ""
                font: KitType.brand(11, KitType.Regular)
                color: KitPalette.alert
            }
            BoundSwitch {
                objectName: "stickySwitch"
                enabled: root.dictation ? root.dictation.enabled : false
                text: root.dictation ? root.dictation.stickyLabel : ""
                on: root.dictation ? root.dictation.sticky : true
                onFlipped: value => root.dictation.setSticky(value)
                ToolTip.visible: hovered
                ToolTip.text: root.dictation ? root.dictation.stickyHelp : ""
            }
            Text {
                objectName: "desktopShortcutNote"
                width: parent.width
                wrapMode: Text.Wrap
                text: root.dictation ? root.dictation.desktopShortcutNote : ""
                font: KitType.brand(11, KitType.Regular)
                color: KitPalette.inkMuted
            }
        }

        SettingsGroup {
            objectName: "statusGroup"
            width: parent.width
            header: "Status"
            footer: root.dictation ? root.dictation.statusFooter : ""
            visible: root.dictation !== null
            Row {
                width: parent.width
                spacing: 9
                KitIcon {
                    objectName: "statusSymbol"
                    name: root.dictation ? root.dictation.statusSymbol : ""
                    tint: root.dictation ? KitPalette.color(root.dictation.statusColor) : KitPalette.alert
                    size: 15
                }
                Column {
                    width: parent.width - 24 - copyButton.width - 18
                    spacing: 4
                    Text {
                        objectName: "statusLine"
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: root.dictation ? root.dictation.statusLine : ""
                        font: KitType.brand(12, KitType.Semibold)
                        color: KitPalette.ink
                    }
                    Text {
                        objectName: "statusDetail"
                        visible: text.length > 0
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: root.dictation ? root.dictation.statusDetail : ""
                        font: KitType.brand(11, KitType.Regular)
                        color: root.dictation ? KitPalette.color(root.dictation.statusDetailColor) : KitPalette.inkMuted
                    }
                }
                Button {
                    id: copyButton
                    objectName: "copyLastDictation"
                    enabled: root.dictation ? root.dictation.canCopyLast : false
                    text: root.dictation ? root.dictation.copyLastLabel : ""
                    font: KitType.brand(11, KitType.Regular)
                    onClicked: root.dictation.copyLast()
                }
            }
        }

        SettingsGroup {
            objectName: "speakGroup"
            width: parent.width
            header: root.pane.speakTitle
            Line { text: root.pane.speakText }
            Button {
                visible: root.pane.accessibility.opensPanel
                text: root.pane.accessibility.buttonLabel
                font: KitType.brand(12, KitType.Regular)
                onClicked: root.pane.accessibility.open()
            }
            Text {
                visible: !root.pane.accessibility.opensPanel
                width: parent.width
                text: root.pane.accessibility.explanation
                wrapMode: Text.Wrap
                font: KitType.brand(11, KitType.Regular)
                color: KitPalette.inkMuted
            }
        }

        // Speak Selection and Oru's voice, where the program has them (a
        // Repeater of one: Qt 6.4's Loader refuses components of a bound file).
        Repeater {
            model: root.pane.speakSection ? [root.pane.speakSection] : []
            delegate: SpeakSelectionSection {
                required property SpeakSelectionSectionModel modelData
                width: form.width
                section: modelData
            }
        }
        Repeater {
            model: root.pane.voicePicker ? [root.pane.voicePicker] : []
            delegate: VoicePickerSection {
                required property VoicePickerSectionModel modelData
                width: form.width
                section: modelData
            }
        }

        // Without the dictation controller the pane keeps its old words.
        SettingsGroup {
            objectName: "dictationGroup"
            width: parent.width
            visible: root.dictation === null
            header: root.pane.dictationTitle
            Line { text: root.pane.dictationText }
        }
    }

    // The consent sheet over a dimmed pane; only one of its two answers ends it.
    FocusScope {
        objectName: "consentSheet"
        anchors.fill: parent
        visible: root.dictation ? root.dictation.showConsent : false
        focus: visible
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.28)
            MouseArea { anchors.fill: parent }
        }
        AIConsentView {
            anchors.centerIn: parent
            consent: root.dictation ? root.dictation.consent : null
            availableWidth: root.width - 24
            availableHeight: root.height - 24
            focus: true
        }
    }
    Component.onCompleted: if (root.dictation) root.dictation.appeared()
    Component.onDestruction: if (root.dictation) root.dictation.disappeared()
}
