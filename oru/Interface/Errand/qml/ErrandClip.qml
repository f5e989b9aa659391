import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// The picture area of an errand card: a 16:9 frame, at most 480 points wide,
// with the poster on a grey fill and a play button when there is a clip.
// Play swaps in the player for good: muted, looping, with its own controls.
// The model runs the player and pauses it when the clip leaves the screen
// (hidden or scrolled away); nothing starts it again on its own.
Item {
    id: root
    required property ErrandClipModel clipModel
    // What the card around the clip is filled with: the playing clip's
    // corners are rounded by painting it over them.
    property color surface: KitPalette.kitControlBackground

    implicitWidth: 480
    implicitHeight: frame.height

    Component.onCompleted: {
        root.clipModel.appeared();
        root.clipModel.watch(frame);
    }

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

        // Painted when the scene graph runs in software, where VideoOutput
        // would stay blank. The picture is made when the clip first plays:
        // the GPU's (ErrandClipVideo.qml) is a file of its own, loaded by
        // its address, so the media libraries are loaded then too, not when
        // a card first shows.
        Loader {
            id: video
            anchors.fill: parent
            active: root.clipModel.playing
            visible: root.clipModel.playing
            sourceComponent: KitScene.software ? paintedClip : null
            source: KitScene.software ? "" : "ErrandClipVideo.qml"
            onLoaded: root.clipModel.attachVideo(video.item)
            Accessible.role: Accessible.Animation
            Accessible.name: root.clipModel.playerLabel
        }
        Component {
            id: paintedClip
            KitVideoPicture {
                objectName: "errandClipVideo"
                fillMode: KitVideoPicture.PreserveAspectCrop
            }
        }

        // A click on the picture pauses it or plays it again.
        MouseArea {
            anchors.fill: parent
            visible: root.clipModel.playing
            cursorShape: Qt.PointingHandCursor
            onClicked: root.clipModel.toggle()
        }

        HoverHandler {
            id: hover
        }

        // The player's controls: play or pause, where in the clip, and the
        // time. They show while the pointer is over the clip or it is paused.
        Rectangle {
            id: controls
            objectName: "errandClipControls"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 40
            visible: root.clipModel.playing && (hover.hovered || !root.clipModel.running)
            color: Qt.rgba(0, 0, 0, 0.55)

            Item {
                id: toggleButton
                objectName: "errandClipToggle"
                anchors.left: parent.left
                anchors.leftMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                Accessible.role: Accessible.Button
                Accessible.name: root.clipModel.running ? "Pause the clip" : "Play the clip"
                Accessible.onPressAction: root.clipModel.toggle()
                KitIcon {
                    anchors.centerIn: parent
                    name: root.clipModel.running ? "pause.fill" : "play.fill"
                    size: 16
                    weight: KitType.Semibold
                    tint: "white"
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.clipModel.toggle()
                }
            }

            Slider {
                objectName: "errandClipSeek"
                anchors.left: toggleButton.right
                anchors.right: time.left
                anchors.margins: 6
                anchors.verticalCenter: parent.verticalCenter
                from: 0
                to: Math.max(1, root.clipModel.duration)
                value: root.clipModel.position
                enabled: root.clipModel.seekable
                onMoved: root.clipModel.seek(value)
                Accessible.name: "Position in the clip"
            }

            Text {
                id: time
                objectName: "errandClipTime"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: root.clipModel.clock
                color: "white"
                font.pixelSize: 12
            }
        }

        ErrandCornerMask {
            anchors.fill: parent
            visible: root.clipModel.playing
            radius: frame.radius
            color: root.surface
        }
    }
}
