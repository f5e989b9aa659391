import QtQuick
import Oru.Interface.Answer

// A message's first take in a card, or nothing. The card comes and goes with
// a fade (an ease-out of 0.28 s; none with reduced motion). `superseded`: the
// full answer has begun showing.
Item {
    id: root
    property Message message
    property bool superseded: false

    FirstTakeSlotModel {
        id: slotModel
        message: root.message
        superseded: root.superseded
    }

    width: parent ? parent.width : 360
    implicitHeight: column.implicitHeight
    height: implicitHeight

    Column {
        id: column
        width: root.width
        spacing: 0

        FirstTakeCard {
            id: card
            width: parent.width
            text: slotModel.text
            superseded: slotModel.cardSuperseded
            opacity: slotModel.shows ? 1 : 0
            visible: opacity > 0
            Behavior on opacity {
                NumberAnimation {
                    duration: slotModel.animationDuration
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
                }
            }
        }
    }

    Component.onCompleted: slotModel.cameOnScreen()
    onVisibleChanged: if (visible) slotModel.cameOnScreen()
}
