import QtQuick
import Oru.Interface.Kit

// The thinking wave under the transcript's last row, made the first time a
// question waits for its answer and then kept; its holder gives its size.
ThinkingSwell {
    objectName: "thinkingWave"
}
