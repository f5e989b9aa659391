import QtQuick
import QtQuick.Layouts
import Oru.Interface.Kit

// A row of the history list: category circle, title and summary, relative
// date and pin. The caller adds selection, menus and taps around it.
Item {
    id: root
    property string category: "general"
    property string badge: "none"
    property string title
    property string summary
    property var date
    property bool pinned: false
    property bool highlighted: false
    property var status            // a string, or undefined when absent
    readonly property alias model: rowModel

    implicitWidth: 360
    implicitHeight: Math.max(44, texts.implicitHeight, dates.implicitHeight) + 2 * 12

    KitListRowModel {
        id: rowModel
        category: root.category
        badge: root.badge
        title: root.title
        summary: root.summary
        date: root.date === undefined ? new Date(NaN) : root.date
        pinned: root.pinned
        highlighted: root.highlighted
        status: root.status
        now: KitClock.now
    }

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 8

        KitCategoryCircle {
            category: root.category
            badge: root.badge
            highlighted: root.highlighted
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            id: texts
            spacing: 4
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Text {
                text: rowModel.title
                font: KitType.system(16, KitType.Semibold)
                color: KitPalette.kitLabel
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
                Layout.fillWidth: true
            }
            Text {
                text: rowModel.summary
                font: KitType.system(14, KitType.Regular)
                color: KitPalette.kitSecondaryLabel
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
                Layout.fillWidth: true
            }
        }
        Item {
            Layout.preferredWidth: 4
            Layout.minimumWidth: 4
        }
        ColumnLayout {
            id: dates
            spacing: 4
            Layout.alignment: Qt.AlignVCenter
            Text {
                text: rowModel.dateText
                font: KitType.system(13, KitType.Regular)
                color: KitPalette.kitTertiaryLabel
                textFormat: Text.PlainText
                Layout.alignment: Qt.AlignRight
            }
            KitIcon {
                visible: rowModel.pinned
                name: "pin.fill"
                size: 10
                tint: KitPalette.kitTertiaryLabel
                Layout.alignment: Qt.AlignRight
            }
        }
    }

    Accessible.role: Accessible.ListItem
    Accessible.name: rowModel.accessibilityLabel
}
