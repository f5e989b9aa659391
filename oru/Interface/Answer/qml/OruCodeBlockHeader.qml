import QtQuick
import QtQuick.Layouts
import Oru.Interface.Kit

// The header row of a code block: the language on the left, Copy on the right.
// It is a control: its text stops growing at the largest ordinary size.
Rectangle {
    id: root
    ReaderType.chromeCap: true
    property string language
    property bool copied: false
    property string copyTitle: "Copy"
    property string copySymbol: "doc.on.doc"
    property color copyInk
    property var look: ({})
    signal copy()

    implicitHeight: Math.max(look.minimumHit !== undefined ? look.minimumHit : 44, row.implicitHeight)
    color: look.codeHeaderBackground !== undefined ? look.codeHeaderBackground : "transparent"

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: root.look.codeHeaderPadding !== undefined ? root.look.codeHeaderPadding : 12
        anchors.rightMargin: anchors.leftMargin
        spacing: 8

        Text {
            text: root.language
            font: root.look.codeHeaderFont
            color: root.look.codeHeaderInk
            Layout.alignment: Qt.AlignVCenter
        }
        Item { Layout.fillWidth: true }
        Item {
            id: button
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: Math.max(root.look.minimumHit, buttonRow.implicitWidth)
            implicitHeight: Math.max(root.look.minimumHit, buttonRow.implicitHeight)
            opacity: KitControls.plainOpacity(area.pressed, true)
            Row {
                id: buttonRow
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                KitIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: root.copySymbol
                    size: root.look.codeHeaderFont.pixelSize
                    weight: KitType.Semibold
                    tint: root.copyInk
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.copyTitle
                    font: root.look.codeHeaderFont
                    color: root.copyInk
                }
            }
            MouseArea {
                id: area
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.copy()
            }
            Accessible.role: Accessible.Button
            Accessible.name: root.copyTitle
            Accessible.onPressAction: root.copy()
        }
    }
}
