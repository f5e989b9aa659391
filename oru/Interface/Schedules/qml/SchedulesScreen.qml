pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Schedules

// The schedules list as a grouped form: a row per schedule with its switch,
// or the sentence that explains schedules, then "Add a schedule". The model
// decides; this only lays out.
Rectangle {
    id: root
    required property SchedulesListModel schedules

    readonly property int inset: 20
    implicitWidth: 460
    implicitHeight: form.implicitHeight + 2 * inset
    color: KitPalette.canvas

    ColumnLayout {
        id: form
        x: root.inset
        y: root.inset
        width: root.width - 2 * root.inset
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: root.schedules.title
                font: KitType.system(17, KitType.Semibold)
                color: KitPalette.ink
            }
            ToolButton {
                objectName: "addTool"
                text: "+"
                font: KitType.system(18)
                palette.buttonText: KitPalette.ink
                enabled: root.schedules.canAdd
                Accessible.name: root.schedules.addText
                onClicked: root.schedules.add()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: rows.implicitHeight + 16
            radius: 10
            color: KitPalette.surface
            border.color: KitPalette.line

            ColumnLayout {
                id: rows
                x: 12
                y: 8
                width: parent.width - 24
                spacing: 0

                Label {
                    objectName: "empty"
                    visible: root.schedules.isEmpty
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    text: root.schedules.emptyText
                    wrapMode: Text.Wrap
                    font: KitType.system(15)
                    color: KitPalette.inkMuted
                }

                Repeater {
                    model: root.schedules
                    delegate: ColumnLayout {
                        id: row
                        required property int index
                        required property string scheduleId
                        required property string label
                        required property string when
                        required property string lastRun
                        required property bool enabled
                        required property bool runs
                        required property string note
                        Layout.fillWidth: true
                        spacing: 0

                        Rectangle {
                            visible: row.index > 0
                            Layout.fillWidth: true
                            implicitHeight: 1
                            color: KitPalette.line
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 12
                            ItemDelegate {
                                objectName: "row-" + row.index
                                Layout.fillWidth: true
                                Layout.minimumHeight: 44
                                Accessible.description: root.schedules.openHint
                                onClicked: root.schedules.edit(row.index)
                                background: null
                                contentItem: ColumnLayout {
                                    spacing: 3
                                    Label {
                                        Layout.fillWidth: true
                                        text: row.label
                                        elide: Text.ElideRight
                                        font: KitType.system(16, KitType.Medium)
                                        color: KitPalette.ink
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: row.when
                                        font: KitType.system(13)
                                        color: KitPalette.inkMuted
                                    }
                                    Label {
                                        visible: row.note.length > 0
                                        Layout.fillWidth: true
                                        text: row.note
                                        wrapMode: Text.Wrap
                                        font: KitType.system(13)
                                        color: KitPalette.alert
                                    }
                                    Label {
                                        visible: row.lastRun.length > 0
                                        Layout.fillWidth: true
                                        text: row.lastRun
                                        font: KitType.system(13)
                                        color: KitPalette.inkMuted
                                    }
                                }
                            }
                            Switch {
                                objectName: "switch-" + row.index
                                checked: row.enabled
                                enabled: row.runs
                                Accessible.name: row.label
                                // The switch always shows the stored value:
                                // a refused change puts it back.
                                onToggled: {
                                    root.schedules.setEnabled(row.index, checked)
                                    checked = Qt.binding(() => row.enabled)
                                }
                            }
                        }
                    }
                }
            }
        }

        Button {
            objectName: "add"
            Layout.fillWidth: true
            Layout.minimumHeight: 44
            text: root.schedules.addText
            font: KitType.system(14)
            enabled: root.schedules.canAdd
            onClicked: root.schedules.add()
        }
    }
}
