import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Templates as T
import Oru.App

// The main window's menus. Which commands there are, their titles, shortcuts
// and whether they can run all come from the commands model. The bar holds
// the titles and the commands' keys; each menu is made when it first opens.
// The bar is the controls' own with the style's looks set here: the style's
// bar is a file of its own, read and compiled before the window's first
// frame. The bar is given its titles, never menus to make titles for.
T.MenuBar {
    id: bar
    required property AppCommands commands

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    contentItem: Row {
        spacing: bar.spacing
        Repeater {
            model: bar.contentModel
        }
    }
    background: Rectangle {
        implicitHeight: 20
        color: bar.palette.window
        Rectangle {
            y: parent.height - height
            width: parent.width
            height: 1
            color: Fusion.mergedColors(Qt.darker(bar.palette.window, 1.2),
                                       Qt.lighter(Fusion.outline(bar.palette), 1.4), 60)
        }
    }

    CommandMenuTitle {
        objectName: "fileMenuTitle"
        menuName: "fileMenu"
        text: bar.commands.fileMenuTitle
        actions: [
            CommandAction {
                rowName: "newConversationCommand"
                command: bar.commands.newConversation
            },
            CommandAction {
                rowName: "verifyDownloadCommand"
                command: bar.commands.verifyDownload
                lineMayComeBefore: true
            },
            CommandAction {
                rowName: "settingsCommand"
                command: bar.commands.settings
                lineMayComeBefore: true
            },
            CommandAction {
                rowName: "quitCommand"
                command: bar.commands.quit
                lineMayComeBefore: true
            }
        ]
    }

    CommandMenuTitle {
        objectName: "viewMenuTitle"
        menuName: "viewMenu"
        text: bar.commands.viewMenuTitle
        actions: [
            CommandAction {
                rowName: "openMemoryCommand"
                command: bar.commands.openMemory
            }
        ]
    }

    CommandMenuTitle {
        objectName: "errandMenuTitle"
        menuName: "errandMenu"
        text: bar.commands.errandMenuTitle
        actions: [
            CommandAction {
                rowName: "stopErrandCommand"
                command: bar.commands.stopErrand
            },
            CommandAction {
                rowName: "learnAboutErrandsCommand"
                command: bar.commands.learnAboutErrands
            }
        ]
    }
}
