pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Answer

// The report sheet: five reasons, an optional note, Cancel and Send. The
// presenter gives the model (with the id and the send operation) and closes
// the sheet on `dismiss`.
Rectangle {
    id: root
    property ReportSheetModel model
    signal dismiss()

    width: 420
    implicitWidth: 420
    implicitHeight: content.implicitHeight + 2 * 22
    color: KitPalette.sheet

    Connections {
        target: root.model
        function onDismissRequested() { root.dismiss(); }
        function onNoteChanged() {
            if (note.text !== root.model.note)
                note.text = root.model.note;
        }
    }

    ColumnLayout {
        id: content
        x: 22
        y: 22
        width: root.width - 44
        spacing: 14

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 14

            Text {
                Layout.fillWidth: true
                text: root.model.title
                font: KitType.brand(20, KitType.Heavy)
                color: KitPalette.ink
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: root.model.rows
                    delegate: Item {
                        id: reasonRow
                        required property var modelData
                        Layout.fillWidth: true
                        implicitHeight: rowContent.implicitHeight + 2 * 11
                        opacity: KitControls.plainOpacity(rowArea.pressed, true)

                        Rectangle {
                            anchors.fill: parent
                            radius: 12
                            color: KitPalette.color(reasonRow.modelData.fill)
                            border.width: 1.5
                            border.color: KitPalette.color(reasonRow.modelData.stroke)
                        }
                        RowLayout {
                            id: rowContent
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            spacing: 10
                            Item {
                                readonly property real box: KitIcons.boxSize(KitType.scaled(16))
                                implicitWidth: box
                                implicitHeight: box
                                Layout.alignment: Qt.AlignVCenter
                                KitIcon {
                                    anchors.centerIn: parent
                                    visible: KitIcons.mapped(reasonRow.modelData.symbol)
                                    name: visible ? reasonRow.modelData.symbol : ""
                                    size: KitType.scaled(16)
                                    tint: KitPalette.color(reasonRow.modelData.symbolInk)
                                }
                                // An empty ring where the symbol set has no plain circle.
                                Rectangle {
                                    anchors.centerIn: parent
                                    visible: !KitIcons.mapped(reasonRow.modelData.symbol)
                                    width: KitType.scaled(16) * 0.92
                                    height: width
                                    radius: width / 2
                                    color: "transparent"
                                    border.width: 1.5
                                    border.color: KitPalette.color(reasonRow.modelData.symbolInk)
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignVCenter
                                text: reasonRow.modelData.label
                                font: KitType.brand(15, KitType.Regular)
                                color: KitPalette.ink
                                elide: Text.ElideRight
                            }
                        }
                        MouseArea {
                            id: rowArea
                            anchors.fill: parent
                            onClicked: root.model.choose(reasonRow.modelData.raw)
                        }
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: reasonRow.modelData.label
                        Accessible.checked: reasonRow.modelData.selected
                        Accessible.onPressAction: root.model.choose(reasonRow.modelData.raw)
                    }
                }
            }

            TextArea {
                id: note
                Layout.fillWidth: true
                readonly property real lineHeight: fontMetrics.lineSpacing
                Layout.preferredHeight: Math.min(Math.max(contentHeight, 3 * lineHeight), 5 * lineHeight)
                                        + topPadding + bottomPadding
                padding: 10
                wrapMode: TextEdit.Wrap
                font: KitType.brand(14, KitType.Regular)
                color: KitPalette.ink
                placeholderText: root.model.notePlaceholder
                placeholderTextColor: KitPalette.inkFaint
                selectionColor: KitPalette.alpha(KitPalette.accent, 0.3)
                selectedTextColor: KitPalette.ink
                background: Rectangle {
                    radius: 12
                    color: KitPalette.surface
                    border.width: 1
                    border.color: KitPalette.line
                }
                onTextChanged: if (root.model.note !== text) root.model.note = text
                Component.onCompleted: text = root.model.note
                Accessible.name: root.model.notePlaceholder
                FontMetrics {
                    id: fontMetrics
                    font: note.font
                }
            }

            Text {
                Layout.fillWidth: true
                text: root.model.explanation
                font: KitType.brand(11, KitType.Regular)
                color: KitPalette.inkFaint
                wrapMode: Text.Wrap
            }

            Text {
                Layout.fillWidth: true
                visible: root.model.failure.length > 0
                text: root.model.failure
                font: KitType.brand(12, KitType.Regular)
                color: KitPalette.alert
                wrapMode: Text.Wrap
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 2
            spacing: 10

            Item {
                id: cancelButton
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: cancelLabel.implicitHeight + 24
                opacity: KitControls.plainOpacity(cancelArea.pressed, true)
                Rectangle {
                    anchors.fill: parent
                    radius: 22
                    color: "transparent"
                    border.width: 1.5
                    border.color: KitPalette.accent
                }
                Text {
                    id: cancelLabel
                    anchors.centerIn: parent
                    text: root.model.cancelTitle
                    font: KitType.brand(15, KitType.Semibold)
                    color: KitPalette.accent
                }
                MouseArea {
                    id: cancelArea
                    anchors.fill: parent
                    onClicked: root.model.cancel()
                }
                Accessible.role: Accessible.Button
                Accessible.name: root.model.cancelTitle
                Accessible.onPressAction: root.model.cancel()
            }

            Item {
                id: sendButton
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: sendLabel.implicitHeight + 24
                enabled: root.model.canSend
                opacity: KitControls.plainOpacity(sendArea.pressed, true)
                Rectangle {
                    anchors.fill: parent
                    radius: 22
                    color: KitPalette.color(root.model.sendFill)
                }
                Text {
                    id: sendLabel
                    anchors.centerIn: parent
                    visible: !root.model.showsProgress
                    text: root.model.sendTitle
                    font: KitType.brand(15, KitType.Heavy)
                    color: KitPalette.color(root.model.sendInk)
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: root.model.showsProgress
                    running: visible
                    implicitWidth: sendLabel.implicitHeight
                    implicitHeight: sendLabel.implicitHeight
                }
                MouseArea {
                    id: sendArea
                    anchors.fill: parent
                    enabled: sendButton.enabled
                    onClicked: root.model.send()
                }
                Accessible.role: Accessible.Button
                Accessible.name: root.model.sendTitle
                Accessible.onPressAction: root.model.send()
            }
        }
    }

    Shortcut {
        sequence: "Esc"
        onActivated: root.model.cancel()
    }
}
