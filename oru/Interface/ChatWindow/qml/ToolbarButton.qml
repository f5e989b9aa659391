import QtQuick
// Tips attach through the controls' own type: naming the style's tip, or
// importing the style's controls at all, reads their files with this one;
// the tip shown is still the style's, made when it first shows.
import QtQuick.Templates as T
import Oru.Interface.Kit

// One symbol button of the chat toolbar: `label` names it for accessibility,
// `help` is its tooltip, `value` an optional accessibility value.
Item {
    id: root
    property string symbol
    property string label
    property string help
    property string value
    signal activated()

    implicitWidth: 32
    implicitHeight: 28
    opacity: KitControls.plainOpacity(area.pressed, root.enabled)

    // The hover fill, in the window's scene only while the pointer is over
    // the button: a clear rectangle is still walked and tested on every frame.
    Rectangle {
        anchors.fill: parent
        visible: area.containsMouse
        radius: 6
        color: KitPalette.kitFaintFill
    }
    KitIcon {
        anchors.centerIn: parent
        name: root.symbol
        size: KitType.scaled(15)
        tint: KitPalette.kitSecondaryLabel
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.enabled
        onClicked: root.activated()
    }

    T.ToolTip.visible: area.containsMouse && root.help.length > 0
    T.ToolTip.delay: 1000
    T.ToolTip.text: root.help

    Accessible.role: Accessible.Button
    Accessible.name: root.label
    Accessible.description: root.value
    Accessible.onPressAction: root.activated()
}
