import QtQuick
import QtQuick.Controls
import QtMultimedia
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Sources

// An audio or video source: the picture (or the file's name with a waveform
// for sound), then play or pause, the position bar and the clock.
Rectangle {
    id: root
    required property MediaSourcePlayer viewer
    // The picture the player draws into: painted when the scene graph runs
    // in software, where VideoOutput would stay blank.
    readonly property QtObject videoOutput: video.item

    color: KitPalette.kitWindowBackground

    Rectangle {
        id: stage
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: controls.top }
        // Letterboxing for a picture; the window's own surface for sound.
        color: root.viewer.hasVideo ? "black" : KitPalette.kitContentBackground
        Loader {
            id: video
            anchors.fill: parent
            visible: root.viewer.hasVideo
            sourceComponent: KitScene.software ? paintedPicture : gpuPicture
        }
        Component {
            id: paintedPicture
            KitVideoPicture {
                objectName: "mediaSourcePicture"
            }
        }
        Component {
            id: gpuPicture
            VideoOutput {
                objectName: "mediaSourcePicture"
            }
        }
        Column {
            anchors.centerIn: parent
            spacing: 10
            visible: !root.viewer.hasVideo
            KitIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "waveform"
                size: 48
                tint: KitPalette.kitSecondaryLabel
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, stage.width - 40)
                text: root.viewer.fileName
                font: KitType.system(15, KitType.Semibold)
                color: KitPalette.kitLabel
                elide: Text.ElideMiddle
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.viewer.problem.length > 0
                text: root.viewer.problem
                font: KitType.system(13)
                color: KitPalette.kitRed
            }
        }
    }
    Row {
        id: controls
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 8 }
        height: 44
        spacing: 8
        KitRoundGlyph {
            id: playButton
            symbol: root.viewer.playing ? "pause.fill" : "play.fill"
            tint: KitPalette.kitLabel
            onClicked: root.viewer.togglePlaying()
        }
        Slider {
            id: bar
            anchors.verticalCenter: parent.verticalCenter
            width: controls.width - playButton.width - clockLabel.width - 2 * controls.spacing
            from: 0
            to: Math.max(root.viewer.duration, 1)
            value: root.viewer.position
            enabled: root.viewer.duration > 0
            onMoved: root.viewer.seek(value)
        }
        Text {
            id: clockLabel
            anchors.verticalCenter: parent.verticalCenter
            width: 110
            horizontalAlignment: Text.AlignRight
            text: root.viewer.clock
            font: KitType.system(12, KitType.Regular, true)
            color: KitPalette.kitSecondaryLabel
        }
    }
}
