import QtQuick
import Oru.Interface.Kit

// The little swell where an answer is about to appear: the kit's thinking
// animation in a 44 x 14 frame with 4 points above and below. Reduced motion
// changes how the swell moves, never its size.
Item {
    implicitWidth: 44
    implicitHeight: 14 + 2 * 4
    Accessible.ignored: true

    ThinkingSwell {
        x: 0
        y: 4
        width: 44
        height: 14
    }
}
