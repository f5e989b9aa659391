import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Fusion as Style
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.App

// The window, its notice line and its project rows take the controls' own
// types with the few looks they show set here: each style type named is a
// file of the style's, read and compiled on the engine's loading thread
// before the first frame, and kept for the whole run.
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
    Rectangle {
        id: noticeBar
        objectName: "storeNotice"
        visible: root.notice !== ""
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: visible ? noticeText.implicitHeight + 20 : 0
        color: KitPalette.chip

        T.Label {
            id: noticeText
            linkColor: palette.link
            anchors.fill: parent
            anchors.margins: 10
            text: root.notice
            color: KitPalette.alert
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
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

                T.TabBar {
                    id: tabPicker
                    objectName: "sidebarTabs"
                    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                            contentWidth + leftPadding + rightPadding)
                    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                             contentHeight + topPadding + bottomPadding)
                    spacing: -1
                    contentItem: ListView {
                        model: tabPicker.contentModel
                        currentIndex: tabPicker.currentIndex
                        spacing: tabPicker.spacing
                        orientation: ListView.Horizontal
                        boundsBehavior: Flickable.StopAtBounds
                        flickableDirection: Flickable.AutoFlickIfNeeded
                        snapMode: ListView.SnapToItem
                        highlightMoveDuration: 0
                        highlightRangeMode: ListView.ApplyRange
                        preferredHighlightBegin: 40
                        preferredHighlightEnd: width - 40
                    }
                    background: Item {
                        implicitHeight: 21
                        Rectangle {
                            width: parent.width
                            height: 1
                            y: tabPicker.position === T.TabBar.Header ? parent.height - 1 : 0
                            color: Style.Fusion.outline(tabPicker.palette)
                        }
                    }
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
                        delegate: T.TabButton {
                            id: tab
                            required property var modelData
                            readonly property color frameColor: Style.Fusion.tabFrameColor(tab.palette)
                            text: modelData.title
                            implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                                    implicitContentWidth + leftPadding + rightPadding)
                            implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                                     implicitContentHeight + topPadding + bottomPadding)
                            padding: 2
                            horizontalPadding: 4
                            spacing: 6
                            icon.width: 16
                            icon.height: 16
                            z: checked
                            contentItem: IconLabel {
                                spacing: tab.spacing
                                mirrored: tab.mirrored
                                display: tab.display
                                icon: tab.icon
                                text: tab.text
                                font: tab.font
                                color: tab.palette.buttonText
                            }
                            background: Rectangle {
                                y: tab.checked || tab.T.TabBar.position !== T.TabBar.Header ? 0 : 2
                                implicitHeight: 21
                                height: tab.height - (tab.checked ? 0 : 2)
                                border.color: Qt.lighter(Style.Fusion.outline(tab.palette), 1.1)
                                gradient: Gradient {
                                    GradientStop {
                                        position: 0
                                        color: tab.checked ? Qt.lighter(tab.frameColor, 1.04) : Qt.darker(tab.frameColor, 1.08)
                                    }
                                    GradientStop {
                                        position: tab.checked ? 0 : 0.85
                                        color: tab.checked ? Qt.lighter(tab.frameColor, 1.04) : Qt.darker(tab.frameColor, 1.08)
                                    }
                                    GradientStop {
                                        position: 1
                                        color: tab.checked ? tab.frameColor : Qt.darker(tab.frameColor, 1.16)
                                    }
                                }
                            }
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

                T.ToolButton {
                    id: newConversation
                    objectName: "newConversation"
                    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                            implicitContentWidth + leftPadding + rightPadding)
                    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                             implicitContentHeight + topPadding + bottomPadding)
                    padding: 6
                    spacing: 6
                    icon.width: 16
                    icon.height: 16
                    contentItem: IconLabel {
                        spacing: newConversation.spacing
                        mirrored: newConversation.mirrored
                        display: newConversation.display
                        icon: newConversation.icon
                        text: newConversation.text
                        font: newConversation.font
                        color: newConversation.palette.buttonText
                    }
                    // The style's button panel, shown while the button is
                    // pointed at, pressed or focused.
                    background: Rectangle {
                        readonly property Gradient lit: Gradient {
                            GradientStop {
                                position: 0
                                color: Style.Fusion.gradientStart(Style.Fusion.buttonColor(newConversation.palette,
                                    newConversation.highlighted, newConversation.down,
                                    newConversation.enabled && newConversation.hovered))
                            }
                            GradientStop {
                                position: 1
                                color: Style.Fusion.gradientStop(Style.Fusion.buttonColor(newConversation.palette,
                                    newConversation.highlighted, newConversation.down,
                                    newConversation.enabled && newConversation.hovered))
                            }
                        }
                        implicitWidth: 20
                        implicitHeight: 20
                        visible: newConversation.down || newConversation.checked || newConversation.highlighted
                                 || newConversation.visualFocus || (enabled && newConversation.hovered)
                        color: Style.Fusion.buttonColor(newConversation.palette, newConversation.highlighted,
                            newConversation.down || newConversation.checked, enabled && newConversation.hovered)
                        gradient: newConversation.down || newConversation.checked ? null : lit
                        radius: 2
                        border.color: Style.Fusion.buttonOutline(newConversation.palette,
                            newConversation.highlighted || newConversation.visualFocus, newConversation.enabled)
                        Rectangle {
                            x: 1; y: 1
                            width: parent.width - 2
                            height: parent.height - 2
                            border.color: Style.Fusion.innerContrastLine
                            color: "transparent"
                            radius: 2
                        }
                    }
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

            T.TextField {
                id: sidebarSearch
                objectName: "sidebarSearch"
                implicitWidth: implicitBackgroundWidth + leftInset + rightInset
                               || Math.max(contentWidth, searchPlaceholder.implicitWidth) + leftPadding + rightPadding
                implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                         contentHeight + topPadding + bottomPadding,
                                         searchPlaceholder.implicitHeight + topPadding + bottomPadding)
                padding: 4
                color: palette.text
                selectionColor: palette.highlight
                selectedTextColor: palette.highlightedText
                placeholderTextColor: palette.placeholderText
                verticalAlignment: TextInput.AlignVCenter
                PlaceholderText {
                    id: searchPlaceholder
                    x: sidebarSearch.leftPadding
                    y: sidebarSearch.topPadding
                    width: sidebarSearch.width - (sidebarSearch.leftPadding + sidebarSearch.rightPadding)
                    height: sidebarSearch.height - (sidebarSearch.topPadding + sidebarSearch.bottomPadding)
                    text: sidebarSearch.placeholderText
                    font: sidebarSearch.font
                    color: sidebarSearch.placeholderTextColor
                    verticalAlignment: sidebarSearch.verticalAlignment
                    visible: !sidebarSearch.length && !sidebarSearch.preeditText
                             && (!sidebarSearch.activeFocus || sidebarSearch.horizontalAlignment !== Qt.AlignHCenter)
                    elide: Text.ElideRight
                    renderType: sidebarSearch.renderType
                }
                background: Rectangle {
                    implicitWidth: 120
                    implicitHeight: 24
                    radius: 2
                    color: sidebarSearch.palette.base
                    border.color: sidebarSearch.activeFocus ? Style.Fusion.highlightedOutline(sidebarSearch.palette)
                                                            : Style.Fusion.outline(sidebarSearch.palette)
                    Rectangle {
                        x: 1; y: 1
                        width: parent.width - 2
                        height: parent.height - 2
                        color: "transparent"
                        border.color: Color.transparent(Style.Fusion.highlightedOutline(sidebarSearch.palette), 40 / 255)
                        visible: sidebarSearch.activeFocus
                        radius: 1.7
                    }
                    Rectangle {
                        x: 2
                        y: 1
                        width: parent.width - 4
                        height: 1
                        color: Style.Fusion.topShadow
                    }
                }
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

    // Each dialog is made the first time it is due, then kept.
    MadeWhenDue {
        anchors.fill: parent
        due: root.projects !== null && root.projects.removeAsking
        subject: root.projects
        file: Qt.resolvedUrl("ProjectRemoveDialog.qml")
    }

    MadeWhenDue {
        anchors.fill: parent
        due: root.projects !== null && root.projects.showsError
        subject: root.projects
        file: Qt.resolvedUrl("ProjectErrorAlert.qml")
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
    MadeWhenDue {
        anchors.fill: parent
        due: root.chatHost !== null && root.chatHost.told !== ""
        subject: root.chatHost
        file: Qt.resolvedUrl("ToldAlert.qml")
    }
}
