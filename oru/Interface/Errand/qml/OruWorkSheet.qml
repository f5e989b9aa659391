import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// Where an errand view's work shows: a sheet over the window while the
// presentation says so. The work's view is the QML file `workSource`, made
// when the sheet opens with the presentation's work model as its property
// `workProperty`, and dropped when it closes. Closing the sheet any way
// (Escape, the work's own Done) tells the presentation. With a host above,
// the sheet never opens.
Item {
    id: root
    required property OruWorkPresentation presentation
    // Relative to this module, or a full address.
    required property url workSource
    property string workProperty: "sheet"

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
        // The one item inside: the popup takes its size.
        Loader {
            id: work
            objectName: "workSheetContent"
        }
    }

    // A sheet can open only once the view is in a window.
    function follow() {
        if (root.presentation.sheetShown && root.presentation.work && root.Window.window) {
            const properties = {}
            properties[root.workProperty] = root.presentation.work
            work.setSource(root.workSource, properties)
            sheet.open()
        } else {
            sheet.close()
            work.source = ""
        }
    }

    // The overlay a sheet hangs in is known only after the window is, so
    // the first look waits one turn of the event loop.
    Timer {
        id: settle
        interval: 0
        onTriggered: root.follow()
    }
    Component.onCompleted: settle.start()
    Window.onWindowChanged: settle.start()
    Connections {
        target: root.presentation
        function onSheetShownChanged() { root.follow() }
    }
}
