pragma ComponentBehavior: Bound
import QtQuick
// The menu held is named by the controls' own type: naming the style's
// reads its file with this one.
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.Interface.Answer
import Oru.Interface.ChatWindow.Rows

// The last line of an answer: its action group once it is finished and what
// it cost. The line carries the answer's context menu; the group hosts the
// report sheet.
Item {
    id: root
    // Its texts that hold nothing stop following the transcript's moves
    // (see TextViewport).
    Component.onCompleted: TextViewport.settle(root)
    required property MessageRowModel row
    // Opens the context menu (also from a right click on the line).
    function openMenu() { root.makeMenu().popup(0, root.height); }

    implicitHeight: line.implicitHeight
    // From the row's state, not the children's `visible`: that reads false
    // while this line is hidden, so the line would never show again.
    visible: root.row.showsActionGroup || root.row.costText.length > 0

    Row {
        id: line
        spacing: 10

        AnswerActionGlyphs {
            id: group
            anchors.verticalCenter: parent.verticalCenter
            visible: root.row.showsActionGroup
            // The sheet hangs on the group: it goes when the answer is no longer finished.
            onVisibleChanged: root.syncReportSheet()
            opacity: root.row.secondaryOpacity
            Behavior on opacity {
                NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
            }
            actions: root.row.actionButtons
            tinted: true
            onTriggered: (id) => root.row.trigger(id)
            // A finished answer's first three (copy, select text, regenerate,
            // see MessageRowModel::actionButtons); the group makes the others.
            AnswerActionGlyph {
                action: group.actions[0] ?? null
                tinted: true
                onClicked: root.row.trigger(action.id)
            }
            AnswerActionGlyph {
                action: group.actions[1] ?? null
                tinted: true
                onClicked: root.row.trigger(action.id)
            }
            AnswerActionGlyph {
                action: group.actions[2] ?? null
                tinted: true
                onClicked: root.row.trigger(action.id)
            }
        }

        Text {
            id: cost
            anchors.verticalCenter: parent.verticalCenter
            visible: root.row.costText.length > 0
            text: root.row.costText
            font: KitType.whenShown(root.row.costText.length > 0, KitType.brand(11, KitType.Regular))
            color: KitPalette.inkFaint
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: root.makeMenu().popup()
    }

    // The menu is read from its own file and made when it opens, not with
    // every row: a long transcript would otherwise build one menu per answer
    // before it could show.
    function makeMenu(): T.Menu {
        return Qt.createComponent(Qt.resolvedUrl("AnswerContextMenu.qml"))
                   .createObject(root, { row: root.row }) as T.Menu;
    }

    // The report sheet, made only while it shows and the answer is finished.
    // Opened and closed by the row's state (a binding on `visible` would be
    // cut the first time the person closes the sheet with Escape).
    // The sheet is read from its own file and made the first time it
    // opens, not with every row.
    property T.Popup reportPopup: null
    function syncReportSheet() {
        // Before the row is in a window there is nowhere to show it yet.
        if (root.row.reportOpen && group.visible && root.hostWindow) {
            if (!root.reportPopup) {
                const made = Qt.createComponent(Qt.resolvedUrl("AnswerReportSheet.qml"))
                                 .createObject(root, { row: root.row }) as T.Popup;
                // A row item handed another answer takes its sheet along.
                made.row = Qt.binding(() => root.row);
                root.reportPopup = made;
            }
            root.reportPopup.open();
        } else if (root.reportPopup) {
            root.reportPopup.close();
        }
    }
    Connections {
        target: root.row
        function onReportOpenChanged() { root.syncReportSheet(); }
    }
    // A row made with its sheet open shows it once it is in a window.
    readonly property QtObject hostWindow: root.Window.window
    onHostWindowChanged: syncReportSheet()
}
