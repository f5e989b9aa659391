pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// Where an errand view's work shows: a sheet over the window while the
// presentation says so. The work's view is made when the sheet opens and
// goes when it closes; closing it any way (Escape, the work's own Done)
// tells the presentation. With a host above, the sheet never opens.
Item {
    id: root
    required property OruWorkPresentation presentation
    // The work's view; it reads the presentation's work model.
    property Component work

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
        Loader {
            objectName: "workLoader"
            active: root.presentation.sheetShown
            sourceComponent: root.work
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
