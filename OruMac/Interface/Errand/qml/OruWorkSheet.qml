pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// Where an errand view's work shows: a sheet over the window while the
// presentation says so. The opener puts the work's view inside, made only
// while the sheet shows (a Loader active on presentation.sheetShown);
// closing the sheet any way (Escape, the work's own Done) tells the
// presentation. With a host above, the sheet never opens.
Item {
    id: root
    required property OruWorkPresentation presentation
    default property alias content: holder.data

    Binding {
        target: root.presentation
        property: "host"
        value: root.OruWork.host
    }

    Popup {
        id: sheet
        objectName: "workSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        focus: true
        closePolicy: Popup.CloseOnEscape
        onClosed: root.presentation.dismiss()
        background: Rectangle {
            color: KitPalette.sheet
            radius: 12
            border.width: 1
            border.color: KitPalette.line
        }
        contentItem: Item {
            id: holder
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }

    // A sheet can open only once the view is in a window.
    function follow() {
        if (root.presentation.sheetShown && root.Window.window)
            sheet.open()
        else
            sheet.close()
    }

    // The overlay a sheet hangs in is known only after the window is, so
    // the first look waits one turn.
    Component.onCompleted: Qt.callLater(root.follow)
    Window.onWindowChanged: Qt.callLater(root.follow)
    Connections {
        target: root.presentation
        function onSheetShownChanged() { root.follow() }
    }
}
