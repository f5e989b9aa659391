pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// One conversation, read and continued. Top to bottom: the toolbar row, the
// transcript (or the empty state), a hairline, the voice strip, the errand
// strip and the composer column; over them the drop overlay, the alerts, the
// sheets and the pickers. Every decision lives in the view model.
Rectangle {
    id: root
    required property ChatViewModel view

    color: KitPalette.canvas
    // The open work runs once, when the view is first shown; the close work when it goes.
    Component.onCompleted: root.view.opening.open()
    Component.onDestruction: root.view.opening.close()

    Column {
        id: regions
        anchors.fill: parent
        spacing: 0

        // The window's toolbar row: the title and the chat's toolbar items.
        Item {
            id: toolbar
            width: regions.width
            height: 44
            Text {
                anchors.verticalCenter: parent.verticalCenter
                x: 16
                width: Math.max(0, toolbar.width - toolbarItems.width - 48)
                text: root.view.title
                font: KitType.brand(14, KitType.Bold)
                color: KitPalette.ink
                elide: Text.ElideRight
            }
            ChatToolbarItems {
                id: toolbarItems
                view: root.view
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        Item {
            id: transcriptRegion
            width: regions.width
            height: Math.max(0, regions.height - toolbar.height - hairline.height - voiceStrip.height
                             - errandStrip.height - composerRegion.height)

            TranscriptView {
                anchors.fill: parent
                visible: !root.view.showsEmptyState
                view: root.view
            }
            // A reopened conversation never shows the greeting: it is read
            // and laid out (in a face of its own) only once it is due.
            KitMadeWhenDue {
                objectName: "emptyStateHolder"
                anchors.fill: parent
                hiddenWhileNotDue: true
                due: root.view.showsEmptyState
                file: Qt.resolvedUrl("TranscriptEmptyState.qml")
                properties: ({ view: root.view })
            }
        }

        Rectangle {
            id: hairline
            width: regions.width
            height: 1
            color: KitPalette.line
        }

        // Made while a voice conversation shows it, from its own file.
        Item {
            id: voiceStrip
            objectName: "voiceStripHolder"
            width: regions.width
            visible: root.view.showsVoiceStrip
            property Item made: null
            height: visible && made ? made.height : 0
            Repeater {
                model: root.view.showsVoiceStrip ? 1 : 0
                onItemAdded: (index, item) => voiceStrip.made = item
                onItemRemoved: voiceStrip.made = null
                delegate: Loader {
                    width: voiceStrip.width
                    Component.onCompleted: setSource(Qt.resolvedUrl("VoiceStrip.qml"), { view: root.view })
                }
            }
        }

        // Made the first time the conversation has an errand to show (most
        // have none), then kept, with its step screens.
        Item {
            id: errandStrip
            property bool made: root.view.showsErrandStrip
            onMadeChanged: made = true
            width: regions.width
            visible: root.view.showsErrandStrip
            property Item strip: null
            height: visible && strip ? strip.height : 0
            Repeater {
                model: errandStrip.made ? 1 : 0
                onItemAdded: (index, item) => errandStrip.strip = item
                delegate: Loader {
                    width: errandStrip.width
                    Component.onCompleted: setSource(Qt.resolvedUrl("ErrandStrip.qml"), { view: root.view })
                }
            }
        }

        // The composer column; Escape inside it stops what runs.
        Item {
            id: composerRegion
            width: regions.width
            height: composerStack.implicitHeight
            Keys.onEscapePressed: event => {
                root.view.composer.escapeStop();
                event.accepted = true;
            }

            // The column keeps its own inset and places its notices.
            ComposerColumn {
                id: composerStack
                width: composerRegion.width
                view: root.view
            }
        }
    }

    // The column under the toolbar row takes dropped files.
    DropArea {
        anchors.fill: parent
        anchors.topMargin: toolbar.height
        keys: ["text/uri-list"]
        onEntered: drag => {
            drag.accepted = drag.hasUrls;
            root.view.dropTargeted = drag.hasUrls;
        }
        onExited: root.view.dropTargeted = false
        onDropped: drop => {
            root.view.dropTargeted = false;
            if (root.view.attachments.drop(drop.urls))
                drop.acceptProposedAction();
            else
                drop.accepted = false;
        }
    }

    // Made while files are dragged over it, from its own file. A repeater
    // places what it makes beside itself, not in itself: it is kept out of
    // the scene, where it would only be one more node for every frame to walk.
    Repeater {
        visible: false
        model: root.view.dropTargeted ? 1 : 0
        delegate: Loader {
            objectName: "dropOverlay"
            anchors.fill: root
            anchors.topMargin: toolbar.height
            Component.onCompleted: setSource(Qt.resolvedUrl("AttachmentDropOverlay.qml"),
                                             { attachments: root.view.attachments })
        }
    }

    // ---- sheets

    // A sheet is made the first time it shows (most chats never show one),
    // then kept, so what it shows stays as it was; it is read from its own
    // file only then, so a chat that shows none loads none of them. Sheets,
    // strips and alerts are made by Repeaters: Qt 6.4's Loader will not make
    // a component of this file.
    component SheetHost: FocusScope {
        id: host
        property bool shown
        property bool made: false
        // The sheet's file, read and made the first time it shows.
        property url file
        property var properties: ({})
        signal dismissed()
        onShownChanged: if (shown) made = true
        Component.onCompleted: if (shown) made = true
        anchors.fill: parent
        visible: shown
        focus: shown
        Keys.onEscapePressed: host.dismissed()
        Repeater {
            model: host.made ? 1 : 0
            delegate: Loader {
                anchors.centerIn: parent
                focus: true
                Component.onCompleted: setSource(host.file, host.properties)
                // The dimmed view behind the sheet, which takes the clicks
                // beside it: made with the sheet (most chats never show
                // one), over the whole host and under the sheet.
                Rectangle {
                    parent: host
                    z: -1
                    anchors.fill: parent
                    color: Qt.rgba(0, 0, 0, 0.28)
                    MouseArea { anchors.fill: parent }
                }
            }
        }
    }

    SheetHost {
        id: topUpHost
        objectName: "topUpHost"
        shown: root.view.outOfCredit
        onDismissed: root.view.outOfCredit = false
        file: Qt.resolvedUrl("TopUpSheet.qml")
        properties: ({ view: root.view })
    }
    SheetHost {
        id: meetingHost
        objectName: "meetingHost"
        shown: root.view.showMeeting
        onDismissed: root.view.showMeeting = false
        file: Qt.resolvedUrl("MeetingSheet.qml")
        properties: ({ view: root.view })
    }
    SheetHost {
        id: consentHost
        objectName: "consentHost"
        shown: root.view.showAIConsent
        onDismissed: root.view.showAIConsent = false
        // Escape is no answer here: the sheet keeps it, and only a choice closes it.
        file: Qt.resolvedUrl("AIConsentView.qml")
        properties: ({
            consent: root.view.aiConsent,
            availableWidth: Qt.binding(() => root.width - 24),
            availableHeight: Qt.binding(() => root.height - 24),
            focus: true
        })
    }

    // ---- alerts, made while they show, from their own file

    Repeater {
        visible: false // as the drop overlay's
        model: root.view.attachments.showsTrustAlert || root.view.attachments.showsAlert ? 1 : 0
        delegate: Loader {
            anchors.fill: root
            focus: true
            Component.onCompleted: setSource(Qt.resolvedUrl("AttachmentAlerts.qml"),
                                             { attachments: root.view.attachments })
        }
    }

    // ---- pickers and the transcript save dialog

    // Read from their own file the first time one is asked for, so opening
    // a chat loads no dialog module.
    Loader {
        id: pickers
    }
    function needPickers() {
        if (pickers.status === Loader.Null)
            pickers.setSource(Qt.resolvedUrl("ChatPickers.qml"), { view: root.view });
    }
    Connections {
        target: root.view
        function onPickingFilesChanged() {
            if (root.view.pickingFiles)
                root.needPickers();
        }
        function onPickingFolderChanged() {
            if (root.view.pickingFolder)
                root.needPickers();
        }
    }
    Connections {
        target: root.view.opening
        function onPendingSavesChanged() {
            if (root.view.opening.savingTranscript)
                root.needPickers();
        }
    }
}
