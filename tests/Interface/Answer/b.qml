import QtQuick
import QtQuick.Controls
Rectangle { width: 200; height: 100; color: "white"; BusyIndicator { visible: false; running: false } }
