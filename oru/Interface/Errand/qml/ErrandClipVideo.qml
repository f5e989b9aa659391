import QtQuick
import QtMultimedia

// The playing clip of an errand card as the GPU scene graph draws it. Kept
// out of ErrandClip.qml, which loads it by its address when a clip first
// plays: importing Qt Multimedia loads its libraries.
VideoOutput {
    objectName: "errandClipVideo"
    fillMode: VideoOutput.PreserveAspectCrop
}
