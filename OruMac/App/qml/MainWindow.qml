import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    id: window
    title: "O.ru"
    width: 960
    height: 680
    minimumWidth: 560
    minimumHeight: 420
    visible: false

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "O.ru"
            font.pixelSize: 34
            font.weight: Font.DemiBold
        }
    }
}
