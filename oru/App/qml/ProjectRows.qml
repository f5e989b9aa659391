pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
// Tips attach, and menus are held, through the controls' own types: naming
// the style's reads their files with this one; what shows is still the
// style's, made when it first shows.
import QtQuick.Templates as T
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.App

// The projects section of the history sidebar: a heading, one row per project
// folder (start a chat inside it, or ask to remove it) and "New Project…".
// Every text and decision comes from the main window's `projects`.
ColumnLayout {
    id: root
    // The history sidebar draws this section where it likes; the projects
    // belong to the window it is in.
    readonly property ProjectsSection section: (ApplicationWindow.window as MainWindow)?.projects ?? null

    visible: section !== null
    spacing: 2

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

    Label {
        Layout.leftMargin: 12
        Layout.topMargin: 8
        text: root.section ? root.section.heading : ""
        font: KitType.brand(11, KitType.Semibold)
        color: KitPalette.kitSecondaryLabel
    }

    Repeater {
        model: root.section
        delegate: RowLayout {
            id: row
            required property string uuid
            required property string name
            required property string statusLine
            required property string newChatLabel
            required property string newChatMenu
            required property string removeTooltip
            required property string removeLabel

            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 10
            spacing: 6

            AbstractButton {
                id: openButton
                objectName: "projectRow"
                Layout.fillWidth: true
                Accessible.name: row.newChatLabel
                onClicked: root.section.startChat(row.uuid)
                contentItem: RowLayout {
                    spacing: 6
                    KitIcon {
                        name: "folder.fill"
                        size: 11
                        tint: KitPalette.kitAccent
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        Label {
                            Layout.fillWidth: true
                            text: row.name
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: KitPalette.kitLabel
                        }
                        // Small under the name, but still a size a person reads.
                        Label {
                            objectName: "projectStatus"
                            Layout.fillWidth: true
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

            AbstractButton {
                objectName: "projectRemove"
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

            // The row's menu, read from its own file and made the first time
            // it opens, then kept.
            property T.Menu menu: null
            function openMenu() {
                if (!row.menu) {
                    const made = Qt.createComponent(Qt.resolvedUrl("ProjectRowMenu.qml")).createObject(row, {
                        section: root.section,
                        uuid: row.uuid,
                        newChatMenu: row.newChatMenu
                    }) as T.Menu;
                    // Then kept on the row as it changes.
                    made.section = Qt.binding(() => root.section);
                    made.uuid = Qt.binding(() => row.uuid);
                    made.newChatMenu = Qt.binding(() => row.newChatMenu);
                    row.menu = made;
                }
                row.menu.popup();
            }
        }
    }

    AbstractButton {
        objectName: "newProject"
        Layout.leftMargin: 12
        Layout.bottomMargin: 6
        Accessible.name: root.section ? root.section.newProjectLabel : ""
        T.ToolTip.visible: hovered
        T.ToolTip.text: root.section ? root.section.newProjectTooltip : ""
        onClicked: folderChooser.open()
        contentItem: RowLayout {
            spacing: 6
            KitIcon {
                name: "plus.square"
                size: 11
                tint: KitPalette.kitSecondaryLabel
            }
            Label {
                text: root.section ? root.section.newProjectLabel : ""
                color: KitPalette.kitSecondaryLabel
            }
        }
    }
}
