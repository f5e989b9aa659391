import QtQuick
import Oru.Interface.ChatWindow.Pictures

// One picture that can be looked at closer: pinch between 1x and 4x, drag a
// zoomed picture, double-click to jump between 1x and 2x. The model keeps the
// picture's edges at the view's edges; this view forwards the gestures and
// draws. Give it a fresh instance per picture so each starts unzoomed.
Item {
    id: root
    required property PictureImage picture
    property bool reduceMotion: false

    clip: true
    Accessible.role: Accessible.Graphic

    // The double-click's jump between 1x and 2x, also for the keyboard.
    function toggleZoom() { zoomModel.doubleClicked(); }

    ZoomablePictureModel {
        id: zoomModel
        imageSize: root.picture ? root.picture.pixelSize : Qt.size(0, 0)
        reduceMotion: root.reduceMotion
    }
    onWidthChanged: zoomModel.setViewport(width, height)
    onHeightChanged: zoomModel.setViewport(width, height)
    Component.onCompleted: zoomModel.setViewport(width, height)

    PictureFace {
        anchors.fill: parent
        picture: root.picture
        zoom: zoomModel.zoom
        pan: zoomModel.pan
        Behavior on zoom {
            enabled: zoomModel.animates
            NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
        }
        Behavior on pan {
            enabled: zoomModel.animates
            PropertyAnimation { duration: 200; easing.type: Easing.OutCubic }
        }
    }

    TapHandler {
        onDoubleTapped: zoomModel.doubleClicked()
    }
    PinchHandler {
        id: pinch
        target: null
        onActiveScaleChanged: if (active) zoomModel.pinchChanged(activeScale)
        onActiveChanged: if (!active) zoomModel.pinchEnded()
    }
    DragHandler {
        id: drag
        target: null
        dragThreshold: 10
        onTranslationChanged: if (active) zoomModel.dragChanged(translation.x, translation.y)
        onActiveChanged: if (!active) zoomModel.dragEnded()
    }
}
