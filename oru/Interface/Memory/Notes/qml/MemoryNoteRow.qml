import QtQuick
import Oru.Interface.Kit

// One note in the notes list: title and date, the same-name mark, the first
// line of the note as typed. Plain texts, not controls: a typed letter makes
// a screenful of rows at once.
Item {
    id: root
    required property string title
    required property string preview
    required property string dateText
    required property bool sameName
    required property string accessibleText
    property bool selected: false
    signal clicked()
    signal menuAsked()

    // The texts are placed from the row's width by hand, not by anchors, a
    // column or layouts: each has its final width before it is first laid
    // out, so it is shaped once rather than again as the anchors settle
    // (a page of rows is made in one frame).
    readonly property real lineHeight: Math.max(titleText.implicitHeight, dateText.implicitHeight)
    readonly property real underLine: 7 + root.lineHeight + 3
    // The top of a text `h` high centred on the title line, on whole pixels
    // as anchors centre it.
    function onLine(h: real): real {
        return 7 + root.half(root.lineHeight) - root.half(h);
    }
    function half(h: real): real {
        return Math.round(h) % 2 === 1 ? (h + 1) / 2 : h / 2;
    }
    implicitHeight: 7 + (previewText.visible ? previewText.y + previewText.implicitHeight - 7
                                             : mark.visible ? mark.y + mark.implicitHeight - 7 : root.lineHeight) + 7
    Accessible.role: Accessible.ListItem
    Accessible.name: root.accessibleText

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        radius: 8
        color: root.selected ? KitPalette.chip : (hover.hovered ? KitPalette.kitFaintFill : "transparent")
    }
    HoverHandler {
        id: hover
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onTapped: (eventPoint, button) => {
            if (button === Qt.RightButton)
                root.menuAsked();
            else
                root.clicked();
        }
    }

    Text {
        id: titleText
        x: 16
        y: root.onLine(titleText.implicitHeight)
        width: root.width - 32 - 6 - dateText.implicitWidth
        text: root.title
        font: KitType.brand(15, KitType.Semibold)
        color: KitPalette.ink
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    // Made after the title so that it is complete, and its width known,
    // before the title is first laid out.
    Text {
        id: dateText
        x: root.width - 16 - dateText.implicitWidth
        y: root.onLine(dateText.implicitHeight)
        text: root.dateText
        font: KitType.brand(11)
        color: KitPalette.inkFaint
    }
    Text {
        id: mark
        x: 16
        y: root.underLine
        visible: root.sameName
        // Nothing to lay out on the rows without the mark.
        text: root.sameName ? qsTr("Same name") : ""
        font: KitType.brand(12, KitType.Semibold)
        color: KitPalette.alert
    }
    Text {
        id: previewText
        x: 16
        y: mark.visible ? mark.y + mark.implicitHeight + 3 : root.underLine
        width: root.width - 32
        visible: root.preview.length > 0
        text: root.preview
        textFormat: Text.PlainText
        font: KitType.brand(13)
        color: KitPalette.inkMuted
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
