import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The composer column at the bottom of the chat view: attachment row, the
// picture and low-balance notices, the slash popup, the note line and the ask
// box, 8 points apart inside a 12-point inset. Esc anywhere in it stops what
// runs (the composer decides what that is).
Column {
    id: root
    required property ChatViewModel view
    readonly property ChatComposer composer: view.composer

    padding: 12
    spacing: 8
    Keys.onEscapePressed: root.composer.escapeStop()

    AttachmentRow {
        view: root.view
        width: root.width - root.leftPadding - root.rightPadding
    }
    // The notices are read from their own files when they first show.
    KitMadeWhenDue {
        hiddenWhileNotDue: true
        objectName: "pictureNoticeHolder"
        due: root.view.toolbar.notices.showsPicture
        file: Qt.resolvedUrl("PictureNotice.qml")
        properties: ({ view: root.view })
    }
    KitMadeWhenDue {
        hiddenWhileNotDue: true
        objectName: "lowBalanceNoticeHolder"
        due: root.view.toolbar.notices.showsLowBalance
        file: Qt.resolvedUrl("LowBalanceNotice.qml")
        properties: ({ view: root.view })
    }
    // The slash popup of skills and the Memory switch, narrowed by the
    // command being typed: read from its own file while the composer shows
    // it (most chats never do). Held by the column itself, not by a holder
    // of its own file: that file was read and its holder made with every
    // chat, only to hide.
    Loader {
        id: slashPopup
        objectName: "composerSlashPopup"
        width: root.width - root.leftPadding - root.rightPadding
        active: root.composer.slash.popupShown
        visible: active
        source: Qt.resolvedUrl("ComposerSlashPopupRise.qml")
    }
    Binding {
        target: slashPopup.item
        property: "filter"
        value: root.composer.slash.popupFilter
    }
    Connections {
        target: slashPopup.item
        ignoreUnknownSignals: true
        function onInsert(slug: string) { root.composer.slash.insert(slug) }
    }
    Text {
        visible: root.composer.showsNote
        width: root.width - root.leftPadding - root.rightPadding
        text: root.view.composerNote
        font: KitType.whenShown(root.composer.showsNote, KitType.brand(12, KitType.Regular))
        color: KitPalette.alert
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    ComposerBar {
        view: root.view
        width: root.width - root.leftPadding - root.rightPadding
    }
}
