// qmllint disable unqualified
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// The Memory tab's sidebar: its toolbar, then the notes list with its
// footer, the skills (given by the window) and the failure line, or what
// stands in for the list (a spinner, the unavailable view, no matches).
// Its components are not bound to this file's context (and the linter's
// unqualified-access check, which asks for that, is off here): the list makes
// its footer in a context of its own, which Qt 6.4 refuses for a bound
// component, and the footer must be the list's own to be scrolled to.
Item {
    id: root
    required property MemorySidebarModel model
    // The skills section, drawn under the notes while no search runs. It is
    // made the first time it would show: under a long list of notes that is
    // when the person reaches the list's end, so the tab opens without it.
    property Component skills

    Component.onCompleted: {
        root.model.appear();
        root.needDeleteDialog();
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "memoryToolbar"
            visible: !root.model.locked
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            spacing: 4
            Item {
                Layout.fillWidth: true
            }
            ToolButton {
                id: moreButton
                objectName: "moreMemoryActions"
                enabled: root.model.working.length === 0
                Accessible.name: qsTr("More Memory Actions")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Copy, export, or import notes")
                contentItem: KitIcon {
                    name: "ellipsis.circle"
                    tint: KitPalette.inkMuted
                }
                onClicked: {
                    if (!root.transferMenu)
                        root.transferMenu = transferMenuComponent.createObject(moreButton, { y: moreButton.height });
                    root.transferMenu.open();
                }
            }
            ToolButton {
                objectName: "newNote"
                Accessible.name: qsTr("New note")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Write a new note")
                contentItem: KitIcon {
                    name: "plus"
                    tint: KitPalette.inkMuted
                }
                onClicked: root.model.newNote()
            }
        }

        Item {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true
            enabled: root.model.working.length === 0

            BusyIndicator {
                anchors.centerIn: parent
                visible: root.model.state === "loading"
                running: visible
            }
            MemoryUnavailableView {
                anchors.fill: parent
                visible: root.model.state === "unavailable"
                model: root.model.unavailable
            }
            MemoryMessageView {
                objectName: "noMatches"
                anchors.fill: parent
                visible: root.model.showsNoMatches
                text: root.model.noMatchesText
            }

            ListView {
                id: list
                objectName: "memoryNotesList"
                anchors.fill: parent
                visible: root.model.state === "notes" && !root.model.showsNoMatches
                clip: true
                model: root.model.notes
                boundsBehavior: Flickable.StopAtBounds
                // Rows that leave (a search narrowing the list) are kept for
                // the rows that come next instead of being made anew.
                reuseItems: true
                ScrollBar.vertical: ScrollBar {}
                Keys.onDeletePressed: root.model.deleteCommand()
                focus: true

                delegate: MemoryNoteRow {
                    id: row
                    required property int index
                    width: ListView.view.width
                    // The rows come a page at a time: the last one asks for the next.
                    Component.onCompleted: root.model.notes.rowMade(row.index)
                    ListView.onReused: root.model.notes.rowMade(row.index)
                    selected: title === root.model.selection
                    onClicked: {
                        list.forceActiveFocus();
                        root.model.selection = title;
                    }
                    onMenuAsked: {
                        if (!root.rowMenu)
                            root.rowMenu = rowMenuComponent.createObject(root);
                        root.rowMenu.row = row.index;
                        root.rowMenu.popup();
                    }
                }

                // Under the rows, scrolled with them as the list's own
                // footer (so the list counts it in what can be scrolled to,
                // also while it has no rows): the rows' count line or the
                // empty text, the skills, the failure line and the line that
                // says where the notes are kept. It waits under the last
                // row until every row is handed over, so it does not show
                // under the first page and then jump down.
                footer: Column {
                    width: list.width
                    visible: !root.model.notes.partial
                    height: visible ? implicitHeight : 0
                    topPadding: 6
                    bottomPadding: 16
                    spacing: 10
                    Label {
                        objectName: "keptLine"
                        x: 16
                        width: parent.width - 32
                        visible: root.model.showsNotes
                        text: root.model.footer
                        font: KitType.brand(11)
                        color: KitPalette.inkFaint
                        wrapMode: Text.Wrap
                    }
                    Label {
                        objectName: "emptyNotes"
                        x: 16
                        width: parent.width - 32
                        visible: root.model.showsEmptyText
                        text: root.model.emptyText
                        font: KitType.brand(13)
                        color: KitPalette.inkMuted
                        wrapMode: Text.Wrap
                    }
                    // The window's skills section, made here at its width
                    // (its texts laid out once) over a few frames the first
                    // time it shows, and kept.
                    Loader {
                        id: skillsHolder
                        x: 10
                        width: parent.width - 20
                        visible: root.model.showsSkills && root.skills !== null
                        // The loader's implicit height is its section's, once made.
                        height: visible ? implicitHeight : 0
                        asynchronous: true
                        active: skillsShown.shown
                        sourceComponent: root.skills
                        KitShownOnce {
                            id: skillsShown
                            item: skillsHolder
                        }
                    }
                    Label {
                        objectName: "memoryFailure"
                        x: 16
                        width: parent.width - 32
                        visible: text.length > 0
                        text: root.model.failureText
                        font: KitType.brand(11)
                        color: KitPalette.inkMuted
                        wrapMode: Text.Wrap
                    }
                    MemoryKeptLine {
                        width: parent.width
                        kept: root.model.kept
                    }
                }
            }
        }
    }

    // The menus and the delete question are made the first time they are
    // asked for: each popup made with the sidebar would hold up its first
    // showing for what the person may never open.
    property TransferMenu transferMenu: null
    property RowMenu rowMenu: null
    property Dialog deleteDialog: null

    component TransferMenu: Menu {
        Repeater {
            model: root.model.transferItems
            delegate: MenuItem {
                required property var modelData
                text: modelData.label
                onTriggered: root.model.askTransfer(modelData.kind)
            }
        }
    }
    Component {
        id: transferMenuComponent
        TransferMenu {}
    }

    // One context menu for every row (a menu made with each row would make
    // every row slow to appear): it acts on the row that asked for it.
    component RowMenu: Menu {
        id: rowMenuItself
        property int row: -1
        MenuItem {
            text: qsTr("Delete note…")
            palette.windowText: KitPalette.alert
            onTriggered: root.model.askDelete(rowMenuItself.row)
        }
    }
    Component {
        id: rowMenuComponent
        RowMenu {}
    }

    MemoryWorkingBanner {
        objectName: "memoryWorkingBanner"
        anchors.centerIn: parent
        label: root.model.working
    }
    // The file panels of a transfer, read from their own file the first
    // time a transfer asks for one: opening Memory loads no dialog module.
    Loader {
        id: transferPanels
    }
    Connections {
        target: root.model.transfers
        function onActionChanged() {
            if (root.model.transfers.pickingFolder || root.model.transfers.pickingFiles)
                root.needTransferPanels();
        }
        function onZipChanged() {
            if (root.model.transfers.askingZipDestination)
                root.needTransferPanels();
        }
    }
    function needTransferPanels() {
        if (transferPanels.status === Loader.Null)
            transferPanels.setSource(Qt.resolvedUrl("MemoryTransferPanels.qml"), { presenter: root.model.transfers });
    }

    Component {
        id: deleteDialogComponent
        Dialog {
            objectName: "deleteNoteDialog"
            anchors.centerIn: parent
            modal: true
            visible: root.model.deleteAsking
            title: root.model.deleteTitle
            Label {
                width: 260
                wrapMode: Text.Wrap
                text: root.model.deleteMessage
            }
            footer: RowLayout {
                spacing: 8
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    text: qsTr("Cancel")
                    onClicked: root.model.cancelDelete()
                }
                Button {
                    objectName: "confirmDeleteNote"
                    text: qsTr("Delete note")
                    palette.buttonText: KitPalette.alert
                    onClicked: root.model.confirmDelete()
                }
            }
            onClosed: root.model.cancelDelete()
        }
    }
    Connections {
        target: root.model
        function onDeleteAskChanged() {
            root.needDeleteDialog();
        }
    }
    function needDeleteDialog() {
        if (root.model.deleteAsking && !root.deleteDialog)
            root.deleteDialog = deleteDialogComponent.createObject(root);
    }
}
