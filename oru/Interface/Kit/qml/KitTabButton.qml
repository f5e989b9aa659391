import QtQuick
import QtQuick.Templates as T
import Oru.Interface.Kit

// One tab of a KitTabBar: its title centred on a softly shaded ground that
// sinks two pixels below the chosen tab, which is lighter and stands in
// front of its neighbours. Built on the controls' own type: a window that
// names it reads no file of the style for its tabs.
T.TabButton {
    id: tab

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 2
    horizontalPadding: 4
    // The chosen tab's edges lie over its neighbours'.
    z: checked

    // The tab's ground: the raised controls' tone, as if hovered.
    readonly property color ground: KitPalette.controlTone(tab.palette.button, true, false)

    contentItem: Text {
        text: tab.text
        font: tab.font
        color: tab.palette.buttonText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        y: tab.checked || tab.T.TabBar.position !== T.TabBar.Header ? 0 : 2
        implicitHeight: 21
        height: tab.height - (tab.checked ? 0 : 2)
        border.color: Qt.lighter(Qt.darker(tab.palette.window, 1.4), 1.1)
        gradient: Gradient {
            GradientStop {
                position: 0
                color: tab.checked ? Qt.lighter(tab.ground, 1.04) : Qt.darker(tab.ground, 1.08)
            }
            GradientStop {
                position: tab.checked ? 0 : 0.85
                color: tab.checked ? Qt.lighter(tab.ground, 1.04) : Qt.darker(tab.ground, 1.08)
            }
            GradientStop {
                position: 1
                color: tab.checked ? tab.ground : Qt.darker(tab.ground, 1.16)
            }
        }
    }
}
