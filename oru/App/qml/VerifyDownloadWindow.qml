pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows
import Oru.App

// The Verify Download window: drop (or choose) a release's manifest, its
// signature and the package; the view model checks them and says whether the
// package can be installed. It only lays out and binds; the model decides.
Window {
    id: root
    title: "Verify Download"
    color: KitPalette.canvas

    readonly property VerifyDownloadView view: verifyView
    property AppCommands commands: null

    width: 480
    readonly property int inset: 20
    readonly property int contentHeight: content.implicitHeight + 2 * inset
    height: contentHeight
    minimumWidth: 480
    maximumWidth: 480
    minimumHeight: contentHeight
    maximumHeight: contentHeight

    VerifyDownloadView {
        id: verifyView
    }

    ColumnLayout {
        id: content
        x: root.inset
        y: root.inset
        width: root.width - 2 * root.inset
        spacing: 18

        Text {
            objectName: "verifyExplanation"
            Layout.fillWidth: true
            text: verifyView.explanation
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkMuted
        }

        VerifyDownloadDropZone {
            Layout.fillWidth: true
            view: verifyView
        }

        Rectangle {
            objectName: "verifyResults"
            visible: verifyView.resultsShown
            Layout.fillWidth: true
            implicitHeight: rowColumn.implicitHeight + 28
            radius: 12
            color: KitPalette.surface

            Column {
                id: rowColumn
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 10
                Repeater {
                    model: verifyView.rows
                    delegate: VerifyDownloadRow {
                        required property var modelData
                        width: rowColumn.width
                        row: modelData
                    }
                }
            }
        }

        Button {
            objectName: "verifyReveal"
            visible: verifyView.revealShown
            text: verifyView.revealTitle
            font: KitType.brand(12, KitType.Regular)
            onClicked: verifyView.revealDownload()
            HoverHandCursor {}
        }
    }

    AppWindowKeys {
        commands: root.commands
    }
}
