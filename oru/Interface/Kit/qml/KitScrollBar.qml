import QtQuick
import QtQuick.Templates as T

// A scroll bar drawn as the window's other scroll bars are: a thin rounded
// thumb, in the palette's mid tone (dark while held), that shows while the
// list moves or the bar is hovered or held and fades out a moment after.
// Built on the controls' own type, so a view that names it reads no file of
// the style for its bar (each such file is compiled on the engine's loading
// thread before the window's first frame, and kept for the whole run).
// While faded out the thumb leaves the scene: a clear node is still walked
// on every frame.
T.ScrollBar {
    id: bar

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 2
    visible: policy !== T.ScrollBar.AlwaysOff
    // The thumb is never shorter than it is wide.
    minimumSize: orientation === Qt.Horizontal ? height / width : width / height

    // Whether the thumb is wanted: always, or while in use and the content
    // does not fit.
    readonly property bool thumbWanted: policy === T.ScrollBar.AlwaysOn || (active && size < 1.0)

    contentItem: Rectangle {
        implicitWidth: bar.interactive ? 6 : 2
        implicitHeight: bar.interactive ? 6 : 2
        radius: width / 2
        color: bar.pressed ? bar.palette.dark : bar.palette.mid
        opacity: 0
        visible: opacity > 0
    }

    onThumbWantedChanged: {
        if (thumbWanted) {
            fadeOut.stop();
            contentItem.opacity = 0.75;
        } else if (contentItem.opacity > 0) {
            fadeOut.restart();
        }
    }
    Component.onCompleted: if (thumbWanted) contentItem.opacity = 0.75

    // Kept a moment after use, then faded.
    SequentialAnimation {
        id: fadeOut
        PauseAnimation { duration: 450 }
        NumberAnimation { target: bar.contentItem; property: "opacity"; to: 0; duration: 200 }
    }
}
