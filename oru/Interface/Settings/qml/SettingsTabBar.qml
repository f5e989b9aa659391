pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Settings

// The Settings window's head: one button per tab, and the segmented picker
// of a tab that holds more than one pane. Picking only tells the view model,
// which stores the pane; the selection follows what is stored.
ColumnLayout {
    id: root
    required property SettingsViewModel view
    spacing: 0

    TabBar {
        id: tabs
        objectName: "settingsTabs"
        Layout.fillWidth: true
        currentIndex: root.view.tabIndex
        background: Rectangle {
            color: KitPalette.sheet
        }
        Repeater {
            model: root.view.tabs
            delegate: TabButton {
                required property var modelData
                required property int index
                readonly property bool current: tabs.currentIndex === index
                objectName: "tab-" + modelData.raw
                text: modelData.title
                icon.source: KitIcons.source(modelData.symbol, current ? KitPalette.accent : KitPalette.inkMuted,
                                             KitType.Regular)
                display: AbstractButton.TextUnderIcon
                font: KitType.brand(11, KitType.Regular)
                palette.buttonText: current ? KitPalette.accent : KitPalette.inkMuted
                onClicked: root.view.chooseTab(index)
            }
        }
    }
    Row {
        objectName: "settingsSegments"
        visible: root.view.segments.length > 1
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: visible ? 12 : 0
        Accessible.name: root.view.pickerLabel
        spacing: 0
        Repeater {
            model: root.view.segments
            delegate: Button {
                required property var modelData
                required property int index
                readonly property bool current: root.view.segmentIndex === index
                objectName: "segment-" + modelData.raw
                text: modelData.label
                checkable: true
                checked: current
                font: KitType.brand(12, current ? KitType.Semibold : KitType.Regular)
                onClicked: root.view.choosePane(modelData.raw)
            }
        }
    }
    Item {
        implicitHeight: 4
    }
}
