pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// The errands of earlier days: a header that opens and closes the list, a row
// per errand with its date, and the errand's card in a sheet when a row is
// pressed. Without errands nothing shows.
Column {
    id: root
    required property EarlierErrandsModel list

    visible: root.list.shown
    spacing: 4

    Item {
        objectName: "earlierErrandsHeader"
        width: root.width
        height: Math.max(44, headerRow.height)
        Accessible.role: Accessible.Button
        Accessible.name: root.list.headerLabel
        Accessible.onPressAction: root.list.toggle()
        Row {
            id: headerRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.list.headerTitle
                font: KitType.system(15, KitType.Semibold)
                color: KitPalette.kitLabel
            }
            KitIcon {
                objectName: "earlierErrandsChevron"
                anchors.verticalCenter: parent.verticalCenter
                name: root.list.chevron
                size: 11
                weight: KitType.Semibold
                tint: KitPalette.kitSecondaryLabel
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.list.toggle()
        }
    }

    Repeater {
        model: root.list.open ? root.list.rows : []
        delegate: Item {
            id: row
            required property var modelData
            required property int index
            objectName: "earlierErrandsRow"
            width: root.width
            height: Math.max(44, rowTitle.height + 12)
            Accessible.role: Accessible.Button
            Accessible.name: row.modelData.label
            Accessible.description: root.list.rowHint
            Accessible.onPressAction: root.list.showRow(row.index)
            Text {
                id: rowTitle
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - rowDate.width - 8
                text: row.modelData.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: KitType.system(14, KitType.Regular)
                color: KitPalette.kitLabel
            }
            Text {
                id: rowDate
                anchors.right: parent.right
                anchors.baseline: rowTitle.baseline
                text: row.modelData.date
                textFormat: Text.PlainText
                font: KitType.system(13, KitType.Regular)
                color: KitPalette.kitTertiaryLabel
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.list.showRow(row.index)
            }
        }
    }

    // The card of the pressed errand, in a sheet over the window.
    Popup {
        id: sheet
        objectName: "earlierErrandsSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(560, parent ? parent.width - 24 : 560)
        height: Math.min(Math.max(520, content.implicitHeight + 100), parent ? parent.height - 24 : 520)
        modal: true
        padding: 0
        focus: true
        closePolicy: Popup.CloseOnEscape
        visible: root.list.card !== null
        onClosed: root.list.dismiss()
        background: Rectangle {
            color: KitPalette.kitWindowBackground
            radius: 12
            border.width: 1
            border.color: KitPalette.kitSeparator
        }

        Item {
            anchors.fill: parent
            Flickable {
                id: scroller
                anchors { left: parent.left; right: parent.right; top: parent.top; bottom: bar.top }
                clip: true
                contentWidth: width
                contentHeight: content.implicitHeight + 40
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                Column {
                    id: content
                    x: 20
                    y: 20
                    width: scroller.width - 40
                    Repeater {
                        model: root.list.card !== null ? [root.list.card] : []
                        delegate: ErrandOfTheDayCard {
                            id: sheetView
                            required property ErrandOfTheDayCardModel modelData
                            width: content.width
                            card: sheetView.modelData
                        }
                    }
                }
            }
            Item {
                id: bar
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: 52
                ErrandGuideButton {
                    objectName: "earlierErrandsDone"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    label: root.list.doneLabel
                    active: true
                    onClicked: root.list.dismiss()
                }
            }
        }
    }
}
