import QtQuick
import Oru.Interface.Kit
import Oru.App

// The main window's menus. Which commands there are, their titles, shortcuts
// and whether they can run all come from the commands model. The bar holds
// the titles and the commands' keys; each menu is made when it first opens.
KitMenuBar {
    id: bar
    required property AppCommands commands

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
