import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand
import Oru.App

// The "Learn about errands" window: the errand guide, and Escape to close.
Window {
    id: root
    required property ErrandGuideWindowModel guide
    property AppCommands commands: null

    width: 560
    height: 600
    visible: false
    title: root.guide.title
    color: KitPalette.canvas

    ErrandGuide {
        objectName: "errandGuide"
        anchors.fill: parent
        guide: root.guide.view
    }

    AppWindowKeys {
        commands: root.commands
    }

    Shortcut {
        sequence: "Esc"
        onActivated: root.close()
    }
}
