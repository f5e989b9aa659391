pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// An answer: its research line, first take and early excerpt, the main
// content for its status, what it drew on with its notices, and the footer.
// Hosts the select-text sheet.
Item {
    id: root
    required property MessageRowModel row
    function openMenu() { footer.openMenu(); }

    implicitHeight: column.implicitHeight

    HoverHandler {
        onHoveredChanged: root.row.hovering = hovered
    }

    Column {
        id: column
        width: root.width
        spacing: 8

        // Research line, first take and early excerpt, read only when due.
        KitMadeWhenDue {
            width: column.width
            due: root.row.showsLeadIn
            file: Qt.resolvedUrl("AnswerLeadIn.qml")
            properties: ({"row": root.row})
        }

        // Main content for the status.
        Loader {
            id: main
            width: column.width
        }

        // What it drew on and its notices, read only once it has one of
        // them: most answers never do, and every row kept its hidden lines.
        // With none of them the part takes no room, as before it is made.
        KitMadeWhenDue {
            width: column.width
            due: root.row.showsSourcesOrNotices
            file: Qt.resolvedUrl("AnswerSourcesAndNotices.qml")
            properties: ({"row": root.row})
        }

        AnswerFooter {
            id: footer
            width: column.width
            row: root.row
        }
    }

    readonly property string mainKind: root.row.mainContent
    onMainKindChanged: showMain()
    Component.onCompleted: showMain()
    // A row made with its sheet open shows it once it is in a window.
    readonly property QtObject hostWindow: root.Window.window
    onHostWindowChanged: syncSelectSheet()
    // The kind is worked out as the column is made and looked at again once
    // it is complete: the content for a file is made once, and again only
    // when the answer's status asks for another (made each time, every
    // answer's text was made and laid out twice).
    property string mainFile: ""
    function showMain() {
        const file = root.mainKind === "error" ? "AnswerErrorContent.qml"
                   : root.mainKind === "streaming" ? "AnswerStreamingContent.qml"
                   : "AnswerFinishedContent.qml";
        if (file === root.mainFile)
            return;
        root.mainFile = file;
        main.setSource(file, {"row": root.row});
    }

    // The answer as selectable text, made only while it shows.
    // Opened and closed by the row's state (a binding on `visible` would be
    // cut the first time the person closes the sheet with Escape).
    // The sheet is read from its own file and made the first time it
    // opens, not with every row.
    property T.Popup selectPopup: null
    function syncSelectSheet() {
        // Before the row is in a window there is nowhere to show it yet.
        if (root.row.selecting && root.hostWindow) {
            if (!root.selectPopup) {
                const made = Qt.createComponent(Qt.resolvedUrl("AnswerSelectSheet.qml"))
                                 .createObject(root, { row: root.row }) as T.Popup;
                // A row item handed another answer takes its sheet along.
                made.row = Qt.binding(() => root.row);
                root.selectPopup = made;
            }
            root.selectPopup.open();
        } else if (root.selectPopup) {
            root.selectPopup.close();
        }
    }
    Connections {
        target: root.row
        function onSelectingChanged() { root.syncSelectSheet(); }
    }
}
