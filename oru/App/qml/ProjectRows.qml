pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.App

// The projects section of the history sidebar: a heading, one row per project
// folder (start a chat inside it, or ask to remove it) and "New Project…".
// Every text and decision comes from the main window's `projects`.
// Placed by a plain column and anchors rather than layouts (whose module
// would be imported and registered as this file is read, on the engine's
// loading thread), as layouts place them: sizes rounded up, places on whole
// pixels, each part centred on its row's height.
Column {
    id: root

    // The style's label and button are files of its own, each read and
    // compiled on the engine's loading thread as the sidebar is first made;
    // the controls' own types with the style's looks for what shows here
    // (its text colours; a button sized by its content) are not.
    component RowLabel: T.Label {
        color: palette.windowText
        linkColor: palette.link
    }
    component RowButton: T.AbstractButton {
        implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                 implicitContentHeight + topPadding + bottomPadding)
    }
    // The history sidebar draws this section where it likes; the projects
    // belong to the window it is in.
    readonly property ProjectsSection section: (T.ApplicationWindow.window as MainWindow)?.projects ?? null

    visible: section !== null
    spacing: 2
    topPadding: 8
    bottomPadding: 6

    // The dialog is read when "New Project…" is first pressed.
    Loader {
        id: folderChooser
        visible: false
        function open() {
            if (status === Loader.Null)
                setSource(Qt.resolvedUrl("ProjectFolderChooser.qml"), { section: root.section });
            (item as ProjectFolderChooser)?.open();
        }
    }

    RowLabel {
        x: 12
        width: Math.ceil(implicitWidth)
        height: Math.ceil(implicitHeight)
        text: root.section ? root.section.heading : ""
        font: KitType.brand(11, KitType.Semibold)
        color: KitPalette.kitSecondaryLabel
    }

    Repeater {
        model: root.section
        delegate: Item {
            id: row
            required property string uuid
            required property string name
            required property string statusLine
            required property string newChatLabel
            required property string newChatMenu
            required property string removeTooltip
            required property string removeLabel

            x: 12
            width: root.width - 12 - 10
            height: Math.max(openButton.height, removeButton.height)

            RowButton {
                id: openButton
                objectName: "projectRow"
                width: row.width - 6 - removeButton.width
                height: Math.ceil(implicitHeight)
                y: Math.round((row.height - height) / 2)
                Accessible.name: row.newChatLabel
                onClicked: root.section.startChat(row.uuid)
                // No part of it has an id: the control makes its content
                // late, and an id inside would have it made at once.
                contentItem: Row {
                    spacing: 6
                    KitIcon {
                        width: Math.ceil(implicitWidth)
                        height: Math.ceil(implicitHeight)
                        y: Math.round((parent.height - height) / 2)
                        name: "folder.fill"
                        size: 11
                        tint: KitPalette.kitAccent
                    }
                    // The rest of the row, the names elided to it.
                    Column {
                        width: parent.width - x
                        y: Math.round((parent.height - height) / 2)
                        spacing: 1
                        RowLabel {
                            width: parent.width
                            height: Math.ceil(implicitHeight)
                            text: row.name
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: KitPalette.kitLabel
                        }
                        // Small under the name, but still a size a person reads.
                        RowLabel {
                            objectName: "projectStatus"
                            width: parent.width
                            height: Math.ceil(implicitHeight)
                            text: row.statusLine
                            elide: Text.ElideRight
                            font: KitType.brand(11)
                            color: KitPalette.kitSecondaryLabel
                        }
                    }
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: row.openMenu()
                }
            }

            RowButton {
                id: removeButton
                objectName: "projectRemove"
                x: row.width - width
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                y: Math.round((row.height - height) / 2)
                Accessible.name: row.removeLabel
                T.ToolTip.visible: hovered
                T.ToolTip.text: row.removeTooltip
                onClicked: root.section.askRemove(row.uuid)
                contentItem: KitIcon {
                    name: "minus.circle"
                    size: 13
                    tint: KitPalette.kitRed
                }
            }

            // The row's menu is read from its own file and made the first
            // time it is asked for, then kept, not made with every row:
            // declared here, each row made a menu, and the style's menu
            // types were read with the sidebar's files.
            property T.Menu menu: null
            function openMenu() {
                if (!row.menu) {
                    // Made with the row's values, then bound to follow the
                    // row: the required section given as a binding there
                    // was refused, and no menu was made.
                    const made = Qt.createComponent(Qt.resolvedUrl("ProjectRowMenu.qml")).createObject(row, {
                        section: root.section,
                        uuid: row.uuid,
                        newChatLabel: row.newChatMenu
                    }) as T.Menu;
                    made.section = Qt.binding(() => root.section);
                    made.uuid = Qt.binding(() => row.uuid);
                    made.newChatLabel = Qt.binding(() => row.newChatMenu);
                    row.menu = made;
                }
                row.menu.popup();
            }
        }
    }

    RowButton {
        objectName: "newProject"
        x: 12
        width: Math.ceil(implicitWidth)
        height: Math.ceil(implicitHeight)
        Accessible.name: root.section ? root.section.newProjectLabel : ""
        T.ToolTip.visible: hovered
        T.ToolTip.text: root.section ? root.section.newProjectTooltip : ""
        onClicked: folderChooser.open()
        contentItem: Row {
            spacing: 6
            KitIcon {
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                y: Math.round((parent.height - height) / 2)
                name: "plus.square"
                size: 11
                tint: KitPalette.kitSecondaryLabel
            }
            RowLabel {
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                y: Math.round((parent.height - height) / 2)
                text: root.section ? root.section.newProjectLabel : ""
                color: KitPalette.kitSecondaryLabel
            }
        }
    }
}
