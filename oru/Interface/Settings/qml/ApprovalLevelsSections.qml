pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow
import Oru.Interface.Settings

// The approval levels of the errand pane: the explanation, one card per
// source with its permission rows, the two buttons, and the confirmation
// over the pane while "Set all to Always" asks. Texts, levels and what each
// press does come from the sections' model and its rows.
Rectangle {
    id: root
    required property TaskPermissionsSections sections

    implicitWidth: 600
    implicitHeight: form.implicitHeight + 2 * form.y
    color: KitPalette.canvas

    // A section: an optional header over a card.
    component SectionHeader: Text {
        x: 12
        font: KitType.brand(13, KitType.Semibold)
        color: KitPalette.inkMuted
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Flickable {
        id: scroll
        objectName: "levelsScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: root.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: form
            x: 24
            y: 24
            width: scroll.width - 2 * x
            spacing: 20

            Column {
                width: form.width
                spacing: 6
                SectionHeader {
                    objectName: "sectionsHeader"
                    visible: root.sections.titled
                    width: parent.width - 24
                    text: root.sections.header
                }
                Text {
                    objectName: "explanation"
                    x: 12
                    width: parent.width - 24
                    ReaderType.reading: true
                    text: root.sections.explanation
                    font: KitType.brand(13 * ReaderType.scale, KitType.Regular)
                    color: KitPalette.inkMuted
                    wrapMode: Text.Wrap
                }
            }

            Repeater {
                model: root.sections.groups
                delegate: Column {
                    id: group
                    required property var modelData
                    width: form.width
                    spacing: 6

                    SectionHeader {
                        objectName: "groupHeader"
                        width: group.width - 24
                        text: group.modelData.source
                    }
                    Rectangle {
                        width: group.width
                        height: rows.implicitHeight
                        radius: 10
                        color: KitPalette.surface
                        border.width: 1
                        border.color: KitPalette.line

                        Column {
                            id: rows
                            width: parent.width
                            Repeater {
                                model: group.modelData.rows
                                delegate: Item {
                                    id: entry
                                    required property var modelData
                                    required property int index
                                    objectName: "permissionRow"
                                    property string rowId: rowView.row.id
                                    width: rows.width
                                    // The card's padding around the row's own 2-point insets.
                                    height: rowView.implicitHeight + 2 * 10

                                    Rectangle {
                                        visible: entry.index > 0
                                        x: 12
                                        width: entry.width - 12
                                        height: 1
                                        color: KitPalette.line
                                    }
                                    TaskPermissionRowView {
                                        id: rowView
                                        x: 12
                                        y: 10
                                        width: entry.width - 24
                                        row: entry.modelData as TaskPermissionRowModel
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Row {
                spacing: 12
                AttachmentAlertButton {
                    objectName: "setAllButton"
                    prominent: false
                    implicitHeight: root.sections.buttonMinimumHeight
                    text: root.sections.setAllTitle
                    onClicked: root.sections.askToSetAll()
                }
                AttachmentAlertButton {
                    objectName: "resetButton"
                    prominent: false
                    implicitHeight: root.sections.buttonMinimumHeight
                    text: root.sections.resetTitle
                    onClicked: root.sections.resetAll()
                }
            }
        }
    }

    // The confirmation over a dimmed pane; either of its buttons ends it.
    FocusScope {
        id: alert
        objectName: "setAllAlert"
        anchors.fill: parent
        visible: root.sections.confirmingSetAll
        focus: visible
        Keys.onEscapePressed: root.sections.cancelSetAll()
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.28)
            MouseArea { anchors.fill: parent }
        }
        Rectangle {
            objectName: "alertCard"
            anchors.centerIn: parent
            width: Math.min(400, root.width - 48)
            height: alertStack.implicitHeight + 40
            radius: 12
            color: KitPalette.sheet
            border.width: 1
            border.color: KitPalette.line
            Accessible.role: Accessible.AlertMessage
            Accessible.name: root.sections.alertTitle

            Column {
                id: alertStack
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 10
                Text {
                    objectName: "alertTitle"
                    width: alertStack.width
                    text: root.sections.alertTitle
                    font: KitType.brand(15, KitType.Semibold)
                    color: KitPalette.ink
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "alertMessage"
                    width: alertStack.width
                    text: root.sections.alertMessage
                    font: KitType.brand(13, KitType.Regular)
                    color: KitPalette.inkMuted
                    wrapMode: Text.Wrap
                }
                Item {
                    width: alertStack.width
                    height: alertButtons.implicitHeight + 6
                    Row {
                        id: alertButtons
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        spacing: 10
                        AttachmentAlertButton {
                            objectName: "alertCancel"
                            prominent: false
                            text: root.sections.cancelTitle
                            onClicked: root.sections.cancelSetAll()
                        }
                        AttachmentAlertButton {
                            objectName: "alertConfirm"
                            text: root.sections.setAllTitle
                            onClicked: root.sections.confirmSetAll()
                        }
                    }
                }
            }
        }
    }
}
