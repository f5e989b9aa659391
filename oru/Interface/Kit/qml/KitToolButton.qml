import QtQuick
import QtQuick.Templates as T
import Oru.Interface.Kit

// A flat button with a text: only its title at rest; hovered, held or
// focused from the keyboard it shows a rounded panel, shaded from top to
// bottom, with a faint light line inside its edge. Built on the controls'
// own type: a window that names it reads no file of the style for it.
T.ToolButton {
    id: button

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 6
    spacing: 6

    // The panel's tone, shaded as the button is hovered and held.
    readonly property color tone: KitPalette.controlTone(button.palette.button, enabled && button.hovered, button.down)
    // The panel's edge: the window's ground darkened, or the accent's when
    // the keys are on the button.
    readonly property color edge: button.visualFocus ? KitPalette.focusEdge(button.palette.highlight)
                                  : button.enabled ? Qt.darker(button.palette.window, 1.4)
                                  : Qt.lighter(Qt.darker(button.palette.window, 1.4), 1.15)

    // The panel's shading, from a lighter top to its tone, while not held.
    readonly property Gradient shading: Gradient {
        GradientStop { position: 0; color: Qt.lighter(button.tone, 1.24) }
        GradientStop { position: 1; color: Qt.lighter(button.tone, 1.02) }
    }

    contentItem: Text {
        text: button.text
        font: button.font
        color: button.palette.buttonText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 20
        implicitHeight: 20
        visible: button.down || button.checked || button.visualFocus || (enabled && button.hovered)
        radius: 2
        color: button.tone
        border.color: button.edge
        gradient: button.down || button.checked ? null : button.shading
        Rectangle {
            x: 1
            y: 1
            width: parent.width - 2
            height: parent.height - 2
            radius: 2
            color: "transparent"
            border.color: Qt.rgba(1, 1, 1, 30 / 255)
        }
    }
}
