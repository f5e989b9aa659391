import QtQuick
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.App

// The window and its notice line are the controls' own types, which the
// window colours itself, and its menu bar, tabs, button and field are the
// kit's, drawn on those types: the style's controls are files of their own,
// each read and compiled on the engine's loading thread before the first
// frame and kept for the whole run, and importing the style's module reads
// the styles' modules and registers their types there too.
T.ApplicationWindow {
    id: root
    // The least size is kept by the window's scene (its content at least
    // 760 x 480, the menu bar added).
    width: 960
    height: 680
    visible: false
    color: KitPalette.canvas
    font: KitType.body

    // The program's services; null when the shell runs alone (its own tests).
    property AppServices services: null
    // The conversation shown; null when the shell runs alone.
    property ChatWindowHost chatHost: null
    // The menu commands.
    required property AppCommands commands
    // The chat view, the history list and the errand pane are only handed
    // on to the views read from their own files, so they are held as plain
    // objects: naming their types here imported the chat, history and errand
    // modules with the window's own file, and each import registers all its
    // module's types on the engine's loading thread, which the window's first
    // frame waits for. The views that use them import those modules, read
    // while the window is made or when they first show.
    readonly property QtObject chatView: chatHost ? chatHost.chatView : null
    readonly property QtObject sidebar: chatHost ? chatHost.sidebar : null
    readonly property ProjectsSection projects: chatHost ? chatHost.projects : null
    readonly property string notice: services ? services.notice : ""

    // The conversation's title, or the errand's while its pane shows.
    title: chatHost ? chatHost.windowTitle : "O.ru"

    menuBar: AppMenuBar {
        objectName: "appMenuBar"
        commands: root.commands
    }

    // What is wrong with the person's chats or settings, said at the top.
    // The sentence is made only while there is one (most launches have
    // none): a label made with the window only to hide was one more control
    // made, its font and palette resolved, before the first frame.
    Rectangle {
        id: noticeBar
        objectName: "storeNotice"
        visible: root.notice !== ""
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: visible ? noticeText.height + 20 : 0
        color: KitPalette.chip

        // As high as the sentence's lines, 10 points inside the bar.
        Loader {
            id: noticeText
            x: 10
            y: 10
            width: parent.width - 20
            active: noticeBar.visible
            sourceComponent: T.Label {
                id: noticeLabel
                linkColor: noticeLabel.palette.link
                color: KitPalette.alert
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
            }
            onLoaded: (item as T.Label).text = Qt.binding(() => root.notice)
        }
    }

    // The sidebar column: the History / Memory picker, the search text both
    // tabs share, then the history (with the projects above it) or Memory.
    Rectangle {
        id: sidebarArea
        objectName: "historySidebar"
        visible: root.sidebar !== null
        anchors.top: noticeBar.bottom
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        width: visible ? 320 : 0
        color: KitPalette.sheet

        // Placed by anchors, not by QtQuick.Layouts: that module would be
        // imported and its types registered with the window's own file, on
        // the engine's loading thread the first frame waits for.
        Item {
            anchors.fill: parent
            anchors.rightMargin: 1

            // The tab picker takes the row's width beside the new-chat
            // button; both are centred on the row's height. Sizes are
            // rounded up and places rounded to whole pixels, as a layout
            // places them, so the labels' glyphs fall on the same pixels.
            Item {
                id: pickerRow
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.topMargin: 6
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                height: Math.max(tabPicker.height, newConversation.height)

                KitTabBar {
                    id: tabPicker
                    objectName: "sidebarTabs"
                    anchors.left: parent.left
                    anchors.right: newConversation.left
                    anchors.rightMargin: 6
                    y: Math.round((parent.height - height) / 2)
                    height: Math.ceil(implicitHeight)
                    Accessible.name: qsTr("Show")
                    currentIndex: root.chatHost && root.chatHost.showsMemory ? 1 : 0
                    onCurrentIndexChanged: {
                        if (root.chatHost && currentIndex >= 0)
                            root.chatHost.sidebarTab = root.chatHost.sidebarTabs[currentIndex].raw;
                    }
                    Repeater {
                        model: root.chatHost ? root.chatHost.sidebarTabs : []
                        delegate: KitTabButton {
                            required property var modelData
                            text: modelData.title
                        }
                    }
                    // Other screens switch tabs too (a note link, a chat request).
                    Connections {
                        target: root.chatHost
                        function onSidebarTabChanged() {
                            tabPicker.currentIndex = root.chatHost.showsMemory ? 1 : 0;
                        }
                    }
                }

                KitToolButton {
                    id: newConversation
                    objectName: "newConversation"
                    anchors.right: parent.right
                    y: Math.round((parent.height - height) / 2)
                    width: Math.ceil(implicitWidth)
                    height: Math.ceil(implicitHeight)
                    enabled: root.chatHost !== null
                    // The button kind's own enumeration: the style's button
                    // type is a file of its own, which naming it here would
                    // have read as the window was made, waiting behind the
                    // chat's files the engine's thread is reading by then.
                    display: T.AbstractButton.TextOnly
                    text: root.chatHost ? root.chatHost.newConversationLabel : ""
                    // The tip attached through the controls' own type: the
                    // style's tip is a file of its own, which naming it here
                    // read with the window's files; the tip shown is the
                    // style's still, made when it first shows.
                    T.ToolTip.visible: hovered
                    T.ToolTip.text: root.chatHost ? root.chatHost.newConversationTooltip : ""
                    onClicked: root.chatHost.newChat()
                }
            }

            KitTextField {
                id: sidebarSearch
                objectName: "sidebarSearch"
                anchors.top: pickerRow.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.topMargin: 6
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                height: Math.ceil(implicitHeight)
                placeholderText: root.chatHost ? root.chatHost.searchPrompt : ""
                text: root.chatHost ? root.chatHost.search : ""
                onTextEdited: root.chatHost.search = text
                onActiveFocusChanged: if (activeFocus && root.chatHost) root.chatHost.prepareSearch()
            }

            Item {
                anchors.top: sidebarSearch.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.topMargin: 6

                // The history list is read from its own file and made off the
                // window's way, a few milliseconds at a time between frames:
                // neither the window's first frame nor the one that shows the
                // reopened conversation waits for it.
                Repeater {
                    model: root.sidebar && root.chatHost && !root.chatHost.showsMemory ? [root.sidebar] : []
                    delegate: Loader {
                        required property QtObject modelData
                        objectName: "historyLoader"
                        anchors.fill: parent
                        asynchronous: true
                    }
                    onItemAdded: (index, item) => {
                        if (!root.projectsComponent)
                            root.projectsComponent = Qt.createComponent(Qt.resolvedUrl("ProjectRows.qml"),
                                                                        Component.Asynchronous);
                        (item as Loader).setSource("qrc:/qt/qml/Oru/Interface/ChatWindow/History/HistorySidebar.qml",
                                                   { model: root.sidebar, projects: root.projectsComponent });
                    }
                }

                // Locked Memory shows neither notes nor skills until the owner
                // unlocks it. The lock is read from its own file the first
                // time it shows (most launches never show it), then kept:
                // its button may be the one unlocking Memory.
                KitMadeWhenDue {
                    hiddenWhileNotDue: true
                    id: memoryLock
                    anchors.fill: parent
                    due: root.chatHost !== null && root.chatHost.showsMemory && root.chatHost.memoryLocked
                    file: Qt.resolvedUrl("MemoryLockedPane.qml")
                    properties: ({ windowHost: root.chatHost })
                }

                // Memory's notes and skills. Read from its own file when Memory
                // first shows, so a launch into the history loads none of the
                // Memory screens; read and made off the window's way (the
                // files on the loading thread, the items a few milliseconds at
                // a time), so the window keeps drawing meanwhile.
                Repeater {
                    model: root.chatHost && root.chatHost.showsMemory && !root.chatHost.memoryLocked
                           && root.chatHost.memoryTab ? [root.chatHost] : []
                    delegate: Loader {
                        required property ChatWindowHost modelData
                        anchors.fill: parent
                        asynchronous: true
                        Component.onCompleted: setSource(Qt.resolvedUrl("MemoryPane.qml"), { windowHost: modelData })
                    }
                }
            }
        }

        Rectangle {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 1
            color: KitPalette.line
        }
    }

    // Memory introduced once, over the window, when it is due.
    Repeater {
        model: root.chatHost && root.chatHost.memoryWelcome.showing ? [root.chatHost] : []
        delegate: Loader {
            required property ChatWindowHost modelData
            Component.onCompleted: setSource(Qt.resolvedUrl("MemoryWelcomePopup.qml"), { welcome: modelData.memoryWelcome })
        }
    }
    onChatHostChanged: if (root.chatHost) root.chatHost.memoryWelcome.appear()
    Component.onCompleted: if (root.chatHost) root.chatHost.memoryWelcome.appear()

    // Drawn by the history sidebar above its list; read from its own file on
    // the engine's loading thread when the sidebar is first made (the list
    // makes it once it is read).
    property Component projectsComponent: null

    // Each dialog is made the first time it is due, then kept. A dialog is
    // no item, so what is made is an item holding it, handed what it shows
    // as its `modelData`; the window's projects and host are given once,
    // as the window is made, so the dialog made keeps its own. The kit's
    // holder, whose file the window reads anyway: a holder of the window's
    // own was one more file read and compiled before the first frame.
    KitMadeWhenDue {
        anchors.fill: parent
        due: root.projects !== null && root.projects.removeAsking
        file: Qt.resolvedUrl("ProjectRemoveDialog.qml")
        properties: ({ modelData: root.projects })
    }

    KitMadeWhenDue {
        anchors.fill: parent
        due: root.projects !== null && root.projects.showsError
        file: Qt.resolvedUrl("ProjectErrorAlert.qml")
        properties: ({ modelData: root.projects })
    }

    // One chat view for the conversation shown: another conversation gets a
    // new view, never the old view's items.
    Item {
        id: chatArea
        objectName: "chatView"
        visible: !(root.chatHost && (root.chatHost.showsMemory || root.chatHost.errandPane !== null))
        anchors.top: noticeBar.bottom
        anchors.left: sidebarArea.right
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // The chat view is read from its own file (the chat window module's,
        // under the path its name spells), which the shell has read ahead
        // while the window is made and first drawn: that first frame shows
        // no chat and does not wait for the chat view's QML.
        Repeater {
            model: root.chatView ? [root.chatView] : []
            delegate: Loader {
                required property QtObject modelData
                anchors.fill: parent
                Component.onCompleted: setSource("qrc:/qt/qml/Oru/Interface/ChatWindow/ChatView.qml", { view: modelData })
            }
        }
    }

    // The errand chosen in the sidebar, in place of the chat: a new pane for
    // each errand, never the old pane's items.
    Item {
        id: errandArea
        objectName: "errandArea"
        visible: root.chatHost !== null && !root.chatHost.showsMemory && root.chatHost.errandPane !== null
        anchors.fill: chatArea
        // The errand screens are read when an errand first shows.
        Repeater {
            model: root.chatHost && root.chatHost.errandPane ? [root.chatHost.errandPane] : []
            delegate: Loader {
                required property QtObject modelData
                anchors.fill: parent
            }
            onItemAdded: (index, item) => {
                (item as Loader).setSource(root.chatHost.errandPaneUrl,
                                           { objectName: "errandPane", detail: root.chatHost.errandPane });
            }
        }
    }

    // Memory's detail column: the chosen note, a new note, or a hint; made
    // off the window's way as the sidebar is.
    Item {
        anchors.fill: chatArea
        visible: root.chatHost !== null && root.chatHost.showsMemory
        Repeater {
            model: root.chatHost && root.chatHost.showsMemory && root.chatHost.memoryTab ? [root.chatHost] : []
            delegate: Loader {
                required property ChatWindowHost modelData
                anchors.fill: parent
                asynchronous: true
                Component.onCompleted: setSource(Qt.resolvedUrl("MemoryDetailPane.qml"), { windowHost: modelData })
            }
        }
    }

    // No conversation shown (the store is still opening with none to reopen,
    // could not be opened, or the one shown was deleted): the start screen,
    // read from its own file the first time it shows (a launch that reopens
    // a conversation never shows it), then kept.
    Loader {
        id: startScreen
        objectName: "startScreen"
        visible: root.chatHost === null || root.chatHost.showsStartScreen
        anchors.fill: chatArea
        function make() {
            if (visible && status === Loader.Null)
                setSource(Qt.resolvedUrl("StartScreen.qml"), { host: root.chatHost });
        }
        onVisibleChanged: make()
        // Looked at first once the window is made: while it is made, a
        // launch has not yet said that it waits for the first frame (which
        // hides the start screen), so the screen would seem due.
        Timer {
            interval: 0
            running: true
            onTriggered: startScreen.make()
        }
    }

    // A sentence the window has to tell the person (a share that failed, …).
    // Made the first time there is something to tell, as the dialogs above.
    KitMadeWhenDue {
        anchors.fill: parent
        due: root.chatHost !== null && root.chatHost.told !== ""
        file: Qt.resolvedUrl("ToldAlert.qml")
        properties: ({ modelData: root.chatHost })
    }
}
