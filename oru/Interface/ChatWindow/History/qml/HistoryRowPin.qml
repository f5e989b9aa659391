import QtQuick
import Oru.Interface.Kit

// The pin of a pinned row, under its date.
KitIcon {
    name: "pin.fill"
    size: 10
    tint: KitPalette.kitTertiaryLabel
}
