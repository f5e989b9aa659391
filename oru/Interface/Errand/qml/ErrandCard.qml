import QtQuick
import Oru.Interface.Kit

// The errand card look: the content padded on every side, stretched to the
// full width and set on the control background in a rounded card.
Rectangle {
    id: card
    property real padding: 14
    default property alias content: inner.data

    implicitWidth: inner.childrenRect.width + 2 * padding
    implicitHeight: inner.childrenRect.height + 2 * padding
    radius: 16
    color: KitPalette.kitControlBackground

    Item {
        id: inner
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        height: childrenRect.height
    }
}
