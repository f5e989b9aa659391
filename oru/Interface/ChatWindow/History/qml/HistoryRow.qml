import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.History

// One row of the history list: a section's heading, or an item's category
// circle (with the running arc or the waiting badge), title and summary,
// relative date and pin, with the selected look, a click to choose it and a
// secondary click (or press-and-hold) for its menu. The list makes and
// reuses a screenful of rows at a time whenever it changes, so a row is a
// few plain items placed by hand, and the rows model hands it every text
// and number ready-made.
HistoryRowItem {
    id: root
    // The readings the rows model hands the row, held by the item itself.
    required isHeading
    required itemId
    required title
    required shownSummary
    required badge
    required tint
    required circleLight
    required circleDark
    required dateText
    required pinned
    required highlighted
    required spokenLabel
    required hint
    // The circle's side in the screen's pixels (the list gives it once for
    // every row), so its picture is drawn without scaling.
    property real circlePixels: 44
    dark: KitPalette.dark
    circleImage: circle
    arcItem: arc.item
    signal chosen(string itemId)
    signal menuRequested(string itemId, real x, real y)

    // The circle is 44 points; the texts and the date column are centred
    // beside it, 6 points from the top and bottom (the rows sit closer than
    // a plain list's).
    readonly property real pinBox: KitIcons.boxSize(10)
    readonly property real textsHeight: titleText.implicitHeight + 4 + summaryText.implicitHeight
    readonly property real datesHeight: dateLabel.implicitHeight + (pinned ? 4 + pinBox : 0)
    readonly property real contentHeight: Math.max(44, textsHeight, datesHeight)
    // Widths in whole points, as a layout rounds them.
    readonly property real datesWidth: Math.max(Math.ceil(dateLabel.implicitWidth), pinned ? Math.ceil(pinBox) : 0)

    implicitHeight: isHeading ? headingText.implicitHeight + 14 : contentHeight + 12

    // The row's own ground, opaque and of the sidebar's colour (drawn the
    // same): the picture renderer repaints what changed as a region of
    // rectangles, and a row shown, rebound or taken away then marks one
    // rectangle the row's size rather than one per text, circle and date,
    // whose union across a screenful of rows was much of a search's frames.
    Rectangle {
        width: root.width
        height: root.height
        color: KitPalette.kitWindowBackground
    }
    Text {
        id: headingText
        visible: root.isHeading
        x: 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 4
        text: root.isHeading ? root.title : ""
        font: KitType.system(12, KitType.Semibold)
        color: KitPalette.kitSecondaryLabel
        textFormat: Text.PlainText
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Rectangle {
        visible: root.highlighted && !root.isHeading
        x: 6
        width: root.width - 12
        height: root.height
        radius: 8
        color: KitPalette.alpha(KitPalette.accent, 0.16)
    }
    // The category circle: the disc and its symbol drawn as one picture,
    // shared by every row of the same kind and look.
    Image {
        id: circle
        visible: !root.isHeading
        x: 12
        y: 6 + (root.contentHeight - 44) / 2
        width: 44
        height: 44
        sourceSize.width: root.circlePixels
        sourceSize.height: root.circlePixels
        // Its source is handed over by the row (circleImage): one ready-made
        // source per look, once a rebound row has all its readings.
        // Drawn at its own size: set on whole pixels rather than filtered
        // (rows sit at fractions of a pixel below a heading).
        smooth: false
    }
    Text {
        id: titleText
        visible: !root.isHeading
        x: 64
        y: 6 + (root.contentHeight - root.textsHeight) / 2
        width: Math.max(0, root.width - 96 - root.datesWidth)
        text: root.resting || root.isHeading ? "" : root.title
        font: KitType.system(16, KitType.Semibold)
        color: KitPalette.kitLabel
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
    }
    Text {
        id: summaryText
        visible: !root.isHeading
        x: 64
        y: titleText.y + titleText.implicitHeight + 4
        width: titleText.width
        text: root.resting ? "" : root.shownSummary
        font: KitType.system(14, KitType.Regular)
        color: KitPalette.kitSecondaryLabel
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
    }
    Text {
        id: dateLabel
        visible: !root.isHeading
        x: root.width - 12 - Math.ceil(implicitWidth)
        y: Math.round(6 + (root.contentHeight - root.datesHeight) / 2)
        text: root.dateText
        font: KitType.system(13, KitType.Regular)
        color: KitPalette.kitTertiaryLabel
        textFormat: Text.PlainText
    }
    // The pin, the running arc and the waiting badge, made only for the
    // few rows that show one; once made, a mark is kept (hidden) when the
    // row is rebound to one without it, not thrown away and made again.
    // Each is read from its own file: a component declared here would be
    // one more object in every row the list makes, shown or not.
    Loader {
        readonly property bool wanted: !root.isHeading && root.pinned
        visible: wanted
        active: wanted || item !== null
        x: root.width - 12 - Math.ceil(root.pinBox)
        y: dateLabel.y + dateLabel.implicitHeight + 4
        source: "HistoryRowPin.qml"
    }
    Loader {
        id: arc
        readonly property bool wanted: !root.isHeading && root.badge === "running"
        visible: wanted
        active: wanted || item !== null
        x: circle.x + 1
        y: circle.y + 1
        // The kit's arc, where its module's files live.
        source: "qrc:/qt/qml/Oru/Interface/Kit/RunningArc.qml"
    }
    Loader {
        readonly property bool wanted: !root.isHeading && root.badge === "waiting"
        visible: wanted
        active: wanted || item !== null
        x: circle.x + 44 - 16 + 2
        y: circle.y + 44 - 16 + 2
        source: "HistoryRowWaiting.qml"
    }
    MouseArea {
        visible: !root.isHeading
        anchors.fill: parent
        acceptedButtons: KitControls.leftAndRightButtons
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                root.menuRequested(root.itemId, mouse.x, mouse.y);
            else
                root.chosen(root.itemId);
        }
        onPressAndHold: (mouse) => root.menuRequested(root.itemId, mouse.x, mouse.y)
    }
    Accessible.role: Accessible.ListItem
    Accessible.ignored: root.isHeading
    Accessible.name: root.spokenLabel
    Accessible.description: root.hint
    Accessible.selected: root.highlighted
    Accessible.onPressAction: root.chosen(root.itemId)
}
