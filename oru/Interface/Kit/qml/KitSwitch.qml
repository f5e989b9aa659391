import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit

// A switch with its label in the kit's ink, so it reads in a dark appearance
// as in a light one whatever palette the window carries (the desktop style
// draws the label in the palette's text colour, which a window not dressed
// by the wave leaves dark). A long label wraps rather than being cut.
Switch {
    id: control

    contentItem: Text {
        objectName: "switchLabel"
        leftPadding: control.indicator && !control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing : 0
        text: control.text
        font: control.font
        color: control.enabled ? KitPalette.ink : KitPalette.inkFaint
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
