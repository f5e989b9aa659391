import QtQuick
import QtMultimedia
import Oru.Interface.Kit
import Oru.Interface.Errand

// The picture area of an errand card: a 16:9 frame, at most 480 points wide,
// with the poster on a grey fill and a play button when there is a clip.
// Play swaps in the player for good: muted, looping, with its own controls.
Item {
    id: root
    required property ErrandClipModel clipModel

    implicitWidth: 480
    implicitHeight: frame.height

    Component.onCompleted: root.clipModel.appeared()
    // Off screen the clip stops; nothing starts it again on its own.
    onVisibleChanged: if (!visible && player.playbackState === MediaPlayer.PlayingState) player.pause()

    Rectangle {
        id: frame
        objectName: "errandClipFrame"
        width: Math.min(480, root.width)
        height: width * 9 / 16
        anchors.horizontalCenter: parent.horizontalCenter
        radius: 12
        clip: true
        color: KitPalette.kitQuaternaryLabel

        ErrandPosterFace {
            objectName: "errandClipPoster"
            anchors.fill: parent
            visible: !root.clipModel.playing && root.clipModel.hasPoster
            model: root.clipModel
            radius: frame.radius
            Accessible.ignored: true
        }

        Item {
            objectName: "errandClipPlay"
            anchors.centerIn: parent
            visible: root.clipModel.hasClip && !root.clipModel.playing
            width: 52
            height: 52
            Accessible.role: Accessible.Button
            Accessible.name: root.clipModel.playLabel
            Accessible.description: root.clipModel.playHint
            Accessible.onPressAction: root.clipModel.play()
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Qt.rgba(0, 0, 0, 0.55)
            }
            KitIcon {
                anchors.centerIn: parent
                name: "play.fill"
                size: 20
                weight: KitType.Semibold
                tint: "white"
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.clipModel.play()
            }
        }

        VideoOutput {
            id: video
            objectName: "errandClipVideo"
            anchors.fill: parent
            visible: root.clipModel.playing
            fillMode: VideoOutput.PreserveAspectCrop
            Accessible.role: Accessible.Animation
            Accessible.name: root.clipModel.playerLabel
        }

        // The standard controls: pause and play again.
        MouseArea {
            anchors.fill: parent
            visible: root.clipModel.playing
            cursorShape: Qt.PointingHandCursor
            onClicked: player.playbackState === MediaPlayer.PlayingState ? player.pause() : player.play()
        }
    }

    AudioOutput {
        id: sound
        muted: root.clipModel.muted
    }

    MediaPlayer {
        id: player
        objectName: "errandClipPlayer"
        source: root.clipModel.source
        videoOutput: video
        // A muted clip gets no sound output at all, so it plays the same on a
        // computer without a sound server.
        audioOutput: root.clipModel.muted ? null : sound
        loops: root.clipModel.loops ? MediaPlayer.Infinite : 1
        onSourceChanged: if (root.clipModel.playing) player.play()
    }
}
