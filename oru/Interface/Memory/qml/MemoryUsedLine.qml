pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Memory

// The line under a finished answer that says which notes and earlier
// conversations its question carried. It decides by itself whether it
// shows; a click opens the used-memory sheet over the record it shows.
Item {
    id: root
    property QtObject message
    readonly property MemoryUsedLineModel line: MemoryUsedLineModel {
        message: root.message
    }

    visible: root.line.shows
    // The person's reading size applies.
    ReaderType.reading: true
    implicitWidth: label.implicitWidth
    implicitHeight: root.line.shows ? Math.max(22, label.implicitHeight) : 0

    Text {
        id: label
        width: root.width
        anchors.verticalCenter: parent.verticalCenter
        text: root.line.text
        font: KitType.brand(11 * ReaderType.scale, KitType.Regular)
        color: KitPalette.inkFaint
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        opacity: KitControls.plainOpacity(area.pressed, true)
    }
    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.line.show()
    }
    Accessible.role: Accessible.Button
    Accessible.name: root.line.text
    Accessible.description: root.line.hint
    Accessible.onPressAction: root.line.show()

    // The sheet is made when it opens, not with every row.
    property Popup sheetPopup: null
    function syncSheet() {
        if (root.line.open && root.Window.window) {
            if (!root.sheetPopup)
                root.sheetPopup = sheetComponent.createObject(root) as Popup;
            root.sheetPopup.open();
        } else if (root.sheetPopup) {
            root.sheetPopup.close();
        }
    }
    Connections {
        target: root.line
        function onOpenChanged() { root.syncSheet(); }
    }
    Component {
        id: sheetComponent
        Popup {
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            padding: 0
            onClosed: root.line.open = false
            onAboutToShow: sheet.setSource("MemoryUsedSheet.qml", {"model": root.line.sheet})
            onAboutToHide: sheet.source = ""
            Loader {
                id: sheet
            }
            Connections {
                target: root.line.sheet
                function onDismissRequested() { root.line.open = false; }
            }
        }
    }
}
