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
        CommandMenuItem {
            objectName: "newConversationCommand"
            command: bar.commands.newConversation
        }
        MenuSeparator {
            visible: bar.commands.verifyDownload.separatorBefore
            height: visible ? implicitHeight : 0
        }
        CommandMenuItem {
            objectName: "verifyDownloadCommand"
            command: bar.commands.verifyDownload
        }
        MenuSeparator {
            visible: bar.commands.settings.separatorBefore
            height: visible ? implicitHeight : 0
        }
        CommandMenuItem {
            objectName: "settingsCommand"
            command: bar.commands.settings
        }
        MenuSeparator {
            visible: bar.commands.quit.separatorBefore
            height: visible ? implicitHeight : 0
        }
        CommandMenuItem {
            objectName: "quitCommand"
            command: bar.commands.quit
        }
    }

    CommandMenu {
        objectName: "viewMenu"
        title: bar.commands.viewMenuTitle
        CommandMenuItem {
            objectName: "openMemoryCommand"
            command: bar.commands.openMemory
        }
    }

    CommandMenu {
        objectName: "errandMenu"
        title: bar.commands.errandMenuTitle
        CommandMenuItem {
            objectName: "stopErrandCommand"
            command: bar.commands.stopErrand
        }
        CommandMenuItem {
            objectName: "learnAboutErrandsCommand"
            command: bar.commands.learnAboutErrands
        }
    }
}
