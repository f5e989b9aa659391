pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Errand

// One step of an errand in full: header with Close and Copy details, the
// Call and Result tabs, and the footer with the step line and the pager.
// Every text and every enabled state comes from the sheet's model.
Rectangle {
    id: root
    required property TaskStepDetailSheet sheet

    implicitWidth: 480
    implicitHeight: 520
    color: KitPalette.kitWindowBackground

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            KitCircleButton {
                objectName: "closeButton"
                symbol: "xmark"
                label: "Close"
                size: 32
                onActivated: root.sheet.dismiss()
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "sheetTitle"
                text: "Oru's work"
                font: KitType.brand(15, KitType.Semibold)
                color: KitPalette.kitLabel
                Accessible.role: Accessible.Heading
            }
            Item { Layout.fillWidth: true }
            KitCircleButton {
                objectName: "copyButton"
                symbol: root.sheet.copied ? "checkmark" : "doc.on.doc"
                label: "Copy details"
                size: 32
                tint: root.sheet.copied ? KitPalette.kitGreen : KitPalette.kitLabel
                enabled: root.sheet.copyEnabled
                opacity: enabled ? 1 : 0.4
                onActivated: root.sheet.copyDetails()
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: KitPalette.kitSeparator }

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            contentWidth: availableWidth

            Column {
                x: 16
                y: 16
                width: scroller.availableWidth - 32
                spacing: 14

                Rectangle {
                    // The Call and Result segments; "Show" names them for accessibility.
                    objectName: "tabs"
                    width: Math.min(parent.width, 240)
                    height: 28
                    radius: 7
                    color: KitPalette.kitControlBackground
                    border.width: 0.5
                    border.color: KitPalette.kitSeparator
                    Accessible.role: Accessible.PageTabList
                    Accessible.name: "Show"
                    Row {
                        anchors.fill: parent
                        anchors.margins: 2
                        Repeater {
                            model: ["Call", "Result"]
                            delegate: Rectangle {
                                id: segment
                                required property string modelData
                                readonly property bool selected: root.sheet.tab === modelData
                                width: (parent.width) / 2
                                height: 24
                                radius: 6
                                color: selected ? KitPalette.action : "transparent"
                                Text {
                                    anchors.centerIn: parent
                                    text: segment.modelData
                                    font: KitType.brand(12, segment.selected ? KitType.Semibold : KitType.Regular)
                                    color: segment.selected ? KitPalette.onAction : KitPalette.ink
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: root.sheet.tab = segment.modelData
                                }
                                Accessible.role: Accessible.PageTab
                                Accessible.name: segment.modelData
                                Accessible.checked: segment.selected
                                Accessible.onPressAction: root.sheet.tab = segment.modelData
                            }
                        }
                    }
                }

                // The live page.
                Text {
                    objectName: "liveWaiting"
                    visible: root.sheet.live && root.sheet.liveOutput.length === 0
                    text: "Oru works on this step now."
                    font: KitType.brand(15, KitType.Regular)
                    color: KitPalette.kitSecondaryLabel
                }
                DetailSection {
                    objectName: "liveOutput"
                    visible: root.sheet.live && root.sheet.liveOutput.length > 0
                    width: parent.width
                    title: "Output so far"
                    body: root.sheet.liveOutput
                    monospaced: true
                }

                // The call tab.
                Rectangle {
                    objectName: "factsCard"
                    visible: !root.sheet.live && root.sheet.tab === "Call"
                    width: parent.width
                    height: facts.implicitHeight + 28
                    radius: 16
                    color: KitPalette.kitControlBackground
                    Column {
                        id: facts
                        x: 14
                        y: 14
                        width: parent.width - 28
                        spacing: 4
                        Repeater {
                            model: root.sheet.facts
                            delegate: Item {
                                id: fact
                                required property var modelData
                                width: facts.width
                                height: factLabel.implicitHeight
                                Accessible.name: fact.modelData.label + " " + fact.modelData.value
                                Text {
                                    id: factLabel
                                    text: fact.modelData.label
                                    font: KitType.brand(15, KitType.Regular)
                                    color: KitPalette.kitSecondaryLabel
                                }
                                Text {
                                    objectName: "factValue"
                                    anchors.right: parent.right
                                    text: fact.modelData.value
                                    font: KitType.brand(15, KitType.Regular)
                                    color: KitPalette.kitLabel
                                }
                            }
                        }
                        Text {
                            visible: root.sheet.sentSummary.length > 0
                            width: facts.width
                            text: root.sheet.sentSummary
                            wrapMode: Text.Wrap
                            font: KitType.brand(13, KitType.Regular)
                            color: KitPalette.kitSecondaryLabel
                        }
                    }
                }
                DetailSection {
                    objectName: "argumentsSection"
                    visible: !root.sheet.live && root.sheet.tab === "Call" && root.sheet.arguments.length > 0
                    width: parent.width
                    title: "Arguments"
                    body: root.sheet.arguments
                    monospaced: true
                }

                // The result tab.
                // The step's delivered file, when it has one, as the full row.
                Column {
                    id: deliveryCard
                    objectName: "deliveryCard"
                    visible: !root.sheet.live && root.sheet.tab === "Result" && root.sheet.deliveryRow !== null
                    width: parent.width
                    Repeater {
                        model: deliveryCard.visible ? [root.sheet.deliveryRow] : []
                        delegate: ErrandCard {
                            id: card
                            required property TaskDeliveryRowModel modelData
                            width: deliveryCard.width
                            padding: 12
                            TaskDeliveryRow {
                                width: card.width - 2 * card.padding
                                row: card.modelData
                            }
                        }
                    }
                }
                Row {
                    objectName: "cutNote"
                    visible: !root.sheet.live && root.sheet.tab === "Result" && root.sheet.resultText.length > 0
                             && root.sheet.resultCut
                    spacing: 6
                    KitIcon { name: "scissors"; size: 13; tint: KitPalette.kitSecondaryLabel }
                    Text {
                        text: "Oru kept only the first part of this result."
                        font: KitType.brand(13, KitType.Regular)
                        color: KitPalette.kitSecondaryLabel
                    }
                }
                DetailSection {
                    objectName: "resultSection"
                    visible: !root.sheet.live && root.sheet.tab === "Result" && root.sheet.resultText.length > 0
                    width: parent.width
                    title: "Result"
                    body: root.sheet.resultText
                    monospaced: root.sheet.resultMonospaced
                }
                Rectangle {
                    objectName: "copyResultButton"
                    visible: !root.sheet.live && root.sheet.tab === "Result" && root.sheet.resultText.length > 0
                    width: copyRow.implicitWidth + 28
                    height: 44
                    radius: 8
                    color: KitPalette.kitControlBackground
                    border.width: 1
                    border.color: KitPalette.kitSeparator
                    opacity: KitControls.plainOpacity(copyArea.pressed, true)
                    Row {
                        id: copyRow
                        anchors.centerIn: parent
                        spacing: 6
                        KitIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "doc.on.doc"
                            size: 13
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Copy"
                            font: KitType.brand(13, KitType.Medium)
                            color: KitPalette.kitLabel
                        }
                    }
                    MouseArea {
                        id: copyArea
                        anchors.fill: parent
                        onClicked: root.sheet.copyResult()
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: "Copy"
                    Accessible.onPressAction: root.sheet.copyResult()
                }
                Text {
                    objectName: "emptyResult"
                    visible: !root.sheet.live && root.sheet.tab === "Result" && root.sheet.resultText.length === 0
                    text: "This step returned nothing."
                    font: KitType.brand(15, KitType.Regular)
                    color: KitPalette.kitSecondaryLabel
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: KitPalette.kitSeparator }

        // Footer: the step line and the pager.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                spacing: 10
                StepMark {
                    objectName: "outcomeMark"
                    mark: root.sheet.outcomeMark
                    size: 18
                    Accessible.name: root.sheet.outcomeAccessibility
                }
                Column {
                    spacing: 1
                    Text {
                        objectName: "toolPhrase"
                        text: root.sheet.toolPhrase
                        font: KitType.brand(13, KitType.Semibold)
                        color: KitPalette.kitLabel
                    }
                    Text {
                        objectName: "toolTitle"
                        text: root.sheet.toolTitle
                        font: KitType.brand(11, KitType.Regular)
                        color: KitPalette.kitSecondaryLabel
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                Item { Layout.fillWidth: true }
                Column {
                    spacing: 1
                    Text {
                        objectName: "duration"
                        anchors.right: parent.right
                        visible: root.sheet.durationText.length > 0
                        text: root.sheet.durationText
                        font: KitType.system(11, KitType.Regular, true)
                        color: KitPalette.kitSecondaryLabel
                    }
                    Text {
                        objectName: "startTime"
                        anchors.right: parent.right
                        visible: root.sheet.startTimeText.length > 0
                        text: root.sheet.startTimeText
                        font: KitType.system(9, KitType.Regular, true)
                        color: KitPalette.kitSecondaryLabel
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                PagerButton {
                    objectName: "previousButton"
                    symbol: "backward.end.fill"
                    active: root.sheet.previousEnabled
                    Accessible.name: "Previous step"
                    onClicked: root.sheet.previous()
                }
                Item { Layout.fillWidth: true }
                Row {
                    visible: root.sheet.showsLiveBadge
                    spacing: 6
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 7
                        height: 7
                        radius: 3.5
                        color: KitPalette.kitGreen
                    }
                    Text {
                        objectName: "liveBadge"
                        text: "Live"
                        font: KitType.brand(13, KitType.Medium)
                        color: KitPalette.kitLabel
                    }
                }
                Text {
                    objectName: "pageCounter"
                    visible: !root.sheet.showsLiveBadge
                    text: root.sheet.counterText
                    font: KitType.system(13, KitType.Medium, true)
                    color: KitPalette.kitSecondaryLabel
                    Accessible.name: root.sheet.counterAccessibility
                }
                Item { Layout.fillWidth: true }
                PagerButton {
                    objectName: "nextButton"
                    symbol: "forward.end.fill"
                    active: root.sheet.nextEnabled
                    Accessible.name: "Next step"
                    onClicked: root.sheet.next()
                }
            }
        }
    }
}
