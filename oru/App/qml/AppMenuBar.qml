import QtQuick
import QtQuick.Controls
import Oru.App

// The main window's menus. Which commands there are, their titles, shortcuts
// and whether they can run all come from the commands model.
MenuBar {
    id: bar
    required property AppCommands commands

    CommandMenu {
        objectName: "fileMenu"
        title: bar.commands.fileMenuTitle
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

    CommandMenu {
        objectName: "viewMenu"
        title: bar.commands.viewMenuTitle
        actions: [
            CommandAction {
                rowName: "openMemoryCommand"
                command: bar.commands.openMemory
            }
        ]
    }

    CommandMenu {
        objectName: "errandMenu"
        title: bar.commands.errandMenuTitle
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
