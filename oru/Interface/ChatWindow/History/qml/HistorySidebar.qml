pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.History

// The history sidebar: filter chips, then the list (the main window's
// projects section first, then one section per recency group), the
// no-results placeholder, each row's menu and the sidebar's dialogs (the
// last two read when first due). The main window gives the model and reads
// `model.selection`.
Rectangle {
    id: root
    required property HistorySidebarModel model
    // The main window's projects section, placed above the history.
    property Component projects: null

    // The rows' category circles in the screen's pixels.
    readonly property real circlePixels: Math.ceil(44 * Screen.devicePixelRatio)
    // The circles are drawn ahead in the look the window shows; the other
    // look's are drawn when the window comes to show it.
    readonly property bool dark: KitPalette.dark
    onDarkChanged: KitIcons.prepare(root.model.rows.circleSources(root.dark), root.circlePixels)

    implicitWidth: 320
    implicitHeight: 600
    color: KitPalette.kitWindowBackground

    // The chips, the projects and the list, one under the other, placed by
    // hand rather than by a column layout (whose module would be imported
    // and registered as this file is read, on the engine's loading thread),
    // as such a layout places them: heights rounded up, widths and the
    // list's end rounded to whole pixels, the list taking the rest.
    Item {
        id: sections
        anchors.fill: parent

        HistoryFilterChips {
            id: chips
            model: root.model
            x: 10
            width: Math.round(sections.width - 20)
            height: Math.ceil(implicitHeight)
        }

        // The projects section, above the history (made only when given).
        Loader {
            id: projectsSection
            y: chips.height
            width: Math.round(sections.width)
            height: visible ? Math.ceil(implicitHeight) : 0
            active: root.projects !== null
            visible: active
            sourceComponent: root.projects
        }

        ListView {
            id: list
            y: projectsSection.y + projectsSection.height
            width: Math.round(sections.width)
            height: Math.max(0, Math.round(sections.height) - y)
            clip: true
            focus: true
            model: root.model.rows
            boundsBehavior: Flickable.StopAtBounds
            // Rows that leave (a search narrowing the list, a list made
            // anew) are kept for the rows that come next instead of being
            // made again.
            reuseItems: true
            // A list replaced whole comes a few rows per frame, each frame
            // making only a few rows.
            // Only while this view makes the rows: without it the model
            // hands a new list over whole again.
            Component.onCompleted: {
                root.model.rows.sliceRows = 3;
                // The slices are sized by what this view's frames take to
                // lay out, not only by its rows one after the other.
                root.model.rows.timeFramesOf(list);
                // The rows' circles drawn on a worker thread while the list
                // first shows: a row showing a kind not drawn yet (the first
                // search's rows, often) drew it inside a frame.
                KitIcons.prepare(root.model.rows.circleSources(root.dark), root.circlePixels);
            }
            Component.onDestruction: {
                if (root.model)
                    root.model.rows.sliceRows = 0;
            }

            // Heading rows and item rows come from the model in section order.
            delegate: HistoryRow {
                id: entry
                required index
                width: list.width
                circlePixels: root.circlePixels
                // The row tells the rows model when it is made and when it
                // is rebound (the rows come a page at a time: the last one
                // made asks for the next).
                rows: root.model.rows
                ListView.onPooled: entry.resting = true
                ListView.onReused: entry.resting = false
                onChosen: (itemId) => {
                    list.forceActiveFocus();
                    root.model.selection = itemId;
                }
                onMenuRequested: (itemId, x, y) => root.openRowMenu(itemId, mapToItem(root, x, y))
            }

            Keys.onDeletePressed: root.model.askDeleteSelected()
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Backspace && (event.modifiers & Qt.ControlModifier)) {
                    root.model.askDeleteSelected();
                    event.accepted = true;
                }
            }
        }
    }

    // A search that found nothing.
    Column {
        visible: root.model.showsNoResults
        anchors.centerIn: parent
        width: root.width - 48
        spacing: 6
        Text {
            width: Math.round(parent.width)
            height: Math.ceil(implicitHeight)
            text: root.model.noResultsTitle
            font: KitType.whenShown(root.model.showsNoResults, KitType.system(17, KitType.Semibold))
            color: KitPalette.kitLabel
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Text {
            width: Math.round(parent.width)
            height: Math.ceil(implicitHeight)
            text: root.model.noResultsMessage
            font: KitType.system(13, KitType.Regular)
            color: KitPalette.kitSecondaryLabel
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }

    // A row's menu, read from its own file the first time a row asks for
    // it (most launches never open one), then kept. Declared here, its
    // popup had the style's popup file read with the sidebar's.
    property var menuPopup: null
    function openRowMenu(itemId: string, point: point) {
        if (root.menuPopup === null) {
            const made = Qt.createComponent(Qt.resolvedUrl("HistoryRowMenuPopup.qml"))
                             .createObject(root, { model: root.model });
            made.model = Qt.binding(() => root.model);
            root.menuPopup = made;
        }
        const popup = root.menuPopup;
        popup.itemId = itemId;
        popup.entries = root.model.menuEntries(itemId);
        // Made by now, so the menu's size is known where it is placed.
        popup.x = Math.min(point.x, root.width - popup.implicitWidth);
        popup.y = Math.min(point.y, root.height - popup.implicitHeight);
        popup.open();
    }

    // The sidebar's dialogs, read from their own file and made the first
    // time one is due (most launches never show one), then kept.
    Loader {
        id: dialogs
        objectName: "historyDialogs"
        anchors.fill: parent
        readonly property bool due: root.model.renaming || root.model.deleteAsking || root.model.showsProblem
                                    || root.model.scheduling
        onDueChanged: make()
        Component.onCompleted: make()
        function make() {
            if (due && status === Loader.Null)
                setSource(Qt.resolvedUrl("HistoryDialogs.qml"), { model: root.model });
        }
    }

    // The rows' relative dates follow the minute clock.
    Binding {
        target: root.model.rows
        property: "now"
        value: KitClock.now
    }
}
