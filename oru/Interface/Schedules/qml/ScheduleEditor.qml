pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Schedules

// The schedule editor as a grouped form: label, ask, time and repeat, the
// days while the repeat is "Days", then Run now and Delete with the sentence
// the last action returned. The model decides; this only lays out.
Rectangle {
    id: root
    required property ScheduleEditorModel editor
    objectName: "scheduleEditor"

    readonly property int inset: 20
    implicitWidth: 460
    implicitHeight: form.implicitHeight + 2 * inset
    color: KitPalette.canvas

    component SectionHeader: Label {
        font: KitType.system(12, KitType.Semibold)
        color: KitPalette.inkMuted
    }

    component Group: Rectangle {
        default property alias content: column.data
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight + 20
        radius: 10
        color: KitPalette.surface
        border.color: KitPalette.line
        ColumnLayout {
            id: column
            x: 12
            y: 10
            width: parent.width - 24
            spacing: 10
        }
    }

    ColumnLayout {
        id: form
        x: root.inset
        y: root.inset
        width: root.width - 2 * root.inset
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "cancel"
                text: root.editor.cancelText
                font: KitType.system(13)
                onClicked: root.editor.cancel()
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.editor.title
                font: KitType.system(15, KitType.Semibold)
                color: KitPalette.ink
            }
            Button {
                objectName: "save"
                text: root.editor.saveText
                highlighted: true
                font: KitType.system(13, KitType.Semibold)
                onClicked: root.editor.save()
            }
        }

        SectionHeader { text: root.editor.labelHeader }
        Group {
            TextField {
                objectName: "label"
                Layout.fillWidth: true
                text: root.editor.label
                placeholderText: root.editor.labelPlaceholder
                font: KitType.system(14)
                Accessible.name: root.editor.labelHeader
                onTextEdited: {
                    root.editor.label = text
                    // The model keeps the first sixty characters.
                    if (text !== root.editor.label)
                        text = root.editor.label
                }
            }
        }

        SectionHeader { text: root.editor.askHeader }
        Group {
            TextArea {
                objectName: "ask"
                Layout.fillWidth: true
                Layout.minimumHeight: 96
                text: root.editor.ask
                wrapMode: TextEdit.Wrap
                font: KitType.system(14)
                color: KitPalette.ink
                Accessible.name: root.editor.askHeader
                onTextChanged: root.editor.ask = text
            }
        }

        Group {
            RowLayout {
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    text: root.editor.timeText
                    font: KitType.system(14)
                    color: KitPalette.ink
                }
                SpinBox {
                    objectName: "hour"
                    from: 0
                    to: 23
                    value: root.editor.hour
                    editable: true
                    textFromValue: (value) => (value < 10 ? "0" : "") + value
                    Accessible.name: root.editor.timeText
                    onValueModified: root.editor.setTime(value, root.editor.minute)
                }
                Label { text: ":"; color: KitPalette.ink }
                SpinBox {
                    objectName: "minute"
                    from: 0
                    to: 59
                    value: root.editor.minute
                    editable: true
                    textFromValue: (value) => (value < 10 ? "0" : "") + value
                    Accessible.name: root.editor.timeText
                    onValueModified: root.editor.setTime(root.editor.hour, value)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    text: root.editor.repeatText
                    font: KitType.system(14)
                    color: KitPalette.ink
                }
                Row {
                    objectName: "repeat"
                    spacing: 0
                    Repeater {
                        model: root.editor.repeatNames
                        delegate: Button {
                            required property string modelData
                            required property int index
                            objectName: "repeat-" + index
                            text: modelData
                            checkable: true
                            checked: root.editor.repeatIndex === index
                            font: KitType.system(12, checked ? KitType.Semibold : KitType.Regular)
                            onClicked: root.editor.repeatIndex = index
                        }
                    }
                }
            }
            Repeater {
                model: root.editor.showsDays ? root.editor.days : []
                delegate: RowLayout {
                    id: dayRow
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Label {
                        Layout.fillWidth: true
                        text: dayRow.modelData.name
                        font: KitType.system(14)
                        color: KitPalette.ink
                    }
                    Switch {
                        objectName: "day-" + dayRow.index
                        checked: dayRow.modelData.on
                        Accessible.name: dayRow.modelData.name
                        onToggled: root.editor.setDay(dayRow.index, checked)
                    }
                }
            }
        }

        Group {
            Button {
                objectName: "runNow"
                Layout.fillWidth: true
                Layout.minimumHeight: 44
                text: root.editor.runNowText
                font: KitType.system(14)
                onClicked: root.editor.runNow()
            }
            Button {
                objectName: "delete"
                visible: !root.editor.isNew
                Layout.fillWidth: true
                Layout.minimumHeight: 44
                text: root.editor.deleteText
                font: KitType.system(14)
                palette.buttonText: KitPalette.alert
                onClicked: root.editor.askToDelete()
            }
        }

        Label {
            objectName: "problem"
            visible: root.editor.problem.length > 0
            Layout.fillWidth: true
            text: root.editor.problem
            wrapMode: Text.Wrap
            font: KitType.system(12)
            color: KitPalette.alert
            Accessible.role: Accessible.StaticText
        }
    }

    Dialog {
        id: confirm
        objectName: "confirmDelete"
        anchors.centerIn: parent
        width: Math.min(380, root.width - 40)
        modal: true
        visible: root.editor.confirmingDelete
        title: root.editor.deleteTitle
        onRejected: root.editor.cancelDelete()
        onClosed: root.editor.cancelDelete()
        contentItem: Label {
            width: confirm.availableWidth
            text: root.editor.deleteMessage
            wrapMode: Text.Wrap
            font: KitType.system(13)
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            spacing: 8
            padding: 12
            Button {
                objectName: "confirmDeleteAction"
                text: root.editor.deleteText
                palette.buttonText: KitPalette.alert
                onClicked: root.editor.confirmDelete()
            }
            Button {
                text: root.editor.cancelText
                onClicked: root.editor.cancelDelete()
            }
        }
    }
}
