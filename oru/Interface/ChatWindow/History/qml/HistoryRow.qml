import QtQuick
import Oru.Interface.Kit

// One row of the history list: the kit's list row filled from the item's
// readings, with the selected look, a click to choose it and a secondary
// click (or press-and-hold) for its menu.
Item {
    id: root
    required property string itemId
    required property string title
    required property string summary
    required property string category
    required property string badge
    required property var date
    required property bool pinned
    required property bool highlighted
    required property var status
    required property string hint
    signal chosen(string itemId)
    signal menuRequested(string itemId, real x, real y)

    // The rows sit closer than a plain list's, taking back 6 points above and below.
    implicitHeight: row.implicitHeight - 12
    implicitWidth: row.implicitWidth

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        radius: 8
        color: root.highlighted ? KitPalette.alpha(KitPalette.accent, 0.16) : "transparent"
    }
    KitListRow {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: -6
        anchors.bottomMargin: -6
        category: root.category
        badge: root.badge
        title: root.title
        summary: root.summary
        date: root.date
        pinned: root.pinned
        highlighted: root.highlighted
        status: root.status
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                root.menuRequested(root.itemId, mouse.x, mouse.y);
            else
                root.chosen(root.itemId);
        }
        onPressAndHold: (mouse) => root.menuRequested(root.itemId, mouse.x, mouse.y)
    }
    Accessible.role: Accessible.ListItem
    Accessible.name: row.model.accessibilityLabel
    Accessible.description: root.hint
    Accessible.selected: root.highlighted
    Accessible.onPressAction: root.chosen(root.itemId)
}
