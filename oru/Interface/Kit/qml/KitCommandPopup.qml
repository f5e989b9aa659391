pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit

// The slash popup: the Memory switch row and the enabled skills, narrowed by
// `filter`. Choosing a skill emits insert(slug); the composer closes it.
// Every composer creates a new popup each time it shows one.
Item {
    id: root
    property alias filter: popupModel.filter
    readonly property alias model: popupModel
    signal insert(string slug)

    implicitWidth: 360
    implicitHeight: Math.min(content.implicitHeight, popupModel.maxHeight)

    KitCommandPopupModel {
        id: popupModel
        onInsertRequested: slug => root.insert(slug)
    }
    Component.onCompleted: popupModel.start()

    KitGlass {
        anchors.fill: parent
        radius: 20
    }

    component PopupRow: Item {
        id: row
        property string symbol
        property string title
        property string subtitle
        property string statusSymbol
        property color statusColor
        signal activated()

        width: parent ? parent.width - 12 : 0
        implicitHeight: Math.max(44, rowContent.implicitHeight + 20)
        height: implicitHeight

        Rectangle {
            anchors.fill: parent
            radius: 14
            color: { KitPalette.dark; return KitControls.popupRowFill(rowArea.pressed, KitPalette.kitLabel) }
        }
        RowLayout {
            id: rowContent
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 10
            anchors.bottomMargin: 10
            spacing: 10
            Item {
                Layout.preferredWidth: 22
                Layout.preferredHeight: rowIcon.height
                KitIcon {
                    id: rowIcon
                    anchors.centerIn: parent
                    name: row.symbol
                    size: 15
                    tint: KitPalette.kitLabel
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    text: row.title
                    font: KitType.system(11, KitType.Semibold)
                    color: KitPalette.kitLabel
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Text {
                    visible: row.subtitle.length > 0
                    text: row.subtitle
                    font: KitType.system(10, KitType.Regular)
                    color: KitPalette.kitSecondaryLabel
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
            }
            Item {
                Layout.minimumWidth: 8
                Layout.preferredWidth: 8
            }
            KitIcon {
                visible: row.statusSymbol.length > 0
                name: row.statusSymbol
                size: 20
                tint: row.statusColor
            }
        }
        MouseArea {
            id: rowArea
            anchors.fill: parent
            onClicked: row.activated()
        }
        Accessible.role: Accessible.Button
        Accessible.onPressAction: row.activated()
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }

        Column {
            id: content
            width: scroller.width
            padding: 6
            spacing: 0

            PopupRow {
                visible: popupModel.showsMemoryRow
                symbol: popupModel.memorySymbol
                title: popupModel.memoryTitle
                subtitle: popupModel.memorySubtitle
                statusSymbol: popupModel.memoryStatusSymbol
                statusColor: { KitPalette.dark; return KitPalette.color(popupModel.memoryStatusColor) }
                onActivated: popupModel.toggleMemory()
                Accessible.name: popupModel.memoryAccessibilityLabel
                Accessible.description: popupModel.memoryAccessibilityHint
                Accessible.checkable: true
                Accessible.checked: popupModel.memoryOn
            }
            Item {
                visible: popupModel.showsDivider
                width: content.width - 12
                height: 1
                Rectangle {
                    x: 12
                    width: parent.width - 24
                    height: 1
                    color: KitPalette.kitSeparator
                }
            }
            Item {
                visible: popupModel.section === "loading"
                width: content.width - 12
                height: spinner.implicitHeight + 24
                BusyIndicator {
                    id: spinner
                    anchors.centerIn: parent
                    running: parent.visible
                    implicitWidth: 20
                    implicitHeight: 20
                }
            }
            Text {
                visible: popupModel.section === "message"
                width: content.width - 12
                padding: 12
                text: popupModel.emptyText
                font: KitType.system(13, KitType.Regular)
                color: KitPalette.kitSecondaryLabel
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Repeater {
                model: popupModel.section === "rows" ? popupModel.rows : null
                delegate: PopupRow {
                    required property var model
                    symbol: model.symbol
                    title: model.title
                    subtitle: model.subtitle
                    onActivated: popupModel.chooseSkill(model.slug)
                    Accessible.name: model.accessibilityLabel
                    Accessible.description: model.accessibilityHint
                }
            }
        }
    }
}
