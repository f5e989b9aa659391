pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow
import Oru.Interface.Settings

// The Privacy pane of the Settings window: the report's sections as a grouped
// form (a header over a card of rows), the cloud-AI consent button among the
// rows, and the consent sheet over the pane while the report asks for it.
// Every text and decision comes from the report; this file lays out, binds
// and forwards the button and the sheet's end.
Rectangle {
    id: root
    required property PrivacyReportPaneModel pane
    readonly property PrivacyReportView report: pane.report

    implicitWidth: 560
    implicitHeight: form.implicitHeight + 2 * form.y
    color: KitPalette.canvas
    // The note count is taken when the pane comes on screen.
    Component.onCompleted: root.report.appear()

    // One row: a title over its detail, drawn at the person's reading size.
    component ReportRow: Column {
        id: row
        property string title
        property string detail
        property bool highlighted
        spacing: 2
        ReaderType.reading: true
        Text {
            objectName: "rowTitle"
            width: row.width
            text: row.title
            font: KitType.brand(14 * ReaderType.scale, KitType.Semibold)
            color: KitPalette.ink
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "rowDetail"
            width: row.width
            text: row.detail
            font: KitType.brand(12 * ReaderType.scale, KitType.Regular)
            color: row.highlighted ? KitPalette.accent : KitPalette.inkMuted
            wrapMode: Text.Wrap
        }
    }

    Flickable {
        id: scroll
        objectName: "privacyScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: root.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: form
            x: 24
            y: 24
            width: scroll.width - 2 * x
            spacing: 20

            Repeater {
                model: root.report.sections
                delegate: Column {
                    id: section
                    required property var modelData
                    width: form.width
                    spacing: 6

                    Text {
                        objectName: "sectionHeader"
                        x: 12
                        width: section.width - 24
                        text: section.modelData.title
                        font: KitType.brand(13, KitType.Semibold)
                        color: KitPalette.inkMuted
                        elide: Text.ElideRight
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }

                    Rectangle {
                        width: section.width
                        height: rows.implicitHeight
                        radius: 10
                        color: KitPalette.surface
                        border.width: 1
                        border.color: KitPalette.line

                        Column {
                            id: rows
                            width: parent.width
                            Repeater {
                                model: section.modelData.rows
                                delegate: Item {
                                    id: entry
                                    required property var modelData
                                    required property int index
                                    readonly property bool isButton: modelData.kind === "button"
                                    width: rows.width
                                    height: (isButton ? consentButton.implicitHeight : line.implicitHeight) + 20

                                    // Rows of a card are parted by a hairline from the text's edge.
                                    Rectangle {
                                        visible: entry.index > 0
                                        x: 12
                                        width: entry.width - 12
                                        height: 1
                                        color: KitPalette.line
                                    }
                                    ReportRow {
                                        id: line
                                        visible: !entry.isButton
                                        x: 12
                                        y: 10
                                        width: entry.width - 24
                                        title: entry.isButton ? "" : entry.modelData.title
                                        detail: entry.isButton ? "" : entry.modelData.detail
                                        highlighted: !entry.isButton && entry.modelData.highlighted
                                    }
                                    AttachmentAlertButton {
                                        id: consentButton
                                        objectName: entry.isButton ? "consentButton" : ""
                                        visible: entry.isButton
                                        x: 12
                                        y: 10
                                        prominent: false
                                        text: entry.isButton ? entry.modelData.title : ""
                                        onClicked: root.report.consentButtonClicked()
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The consent sheet over a dimmed pane; only one of its two answers ends it.
    FocusScope {
        id: sheet
        objectName: "consentSheet"
        anchors.fill: parent
        visible: root.report.showConsent
        focus: visible
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.28)
            MouseArea { anchors.fill: parent }
        }
        AIConsentView {
            anchors.centerIn: parent
            consent: root.pane.consent
            availableWidth: root.width - 24
            availableHeight: root.height - 24
            focus: true
        }
    }
}
