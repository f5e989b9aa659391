import QtQuick
// Tips attach through the controls' own type: naming the style's tip, or
// importing the style's controls at all, reads their files with this one;
// the tip shown is still the style's, made when it first shows.
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The chat's toolbar items, in order: transcribe a meeting, save or unsave
// the chat, and the credit capsule (only while a balance is known). A
// transcript whose save did not happen is offered again from here.
Row {
    id: root
    required property ChatViewModel view
    readonly property ChatToolbar toolbar: view.toolbar
    spacing: 6

    // A chat started inside a project names it: the folder it reads. Made,
    // from its own file, the first time the chat shows one (most chats are
    // in no project); it then hides with the project's name, as before.
    KitMadeWhenDue {
        objectName: "chatProjectHolder"
        anchors.verticalCenter: parent.verticalCenter
        hiddenWhileNotDue: true
        due: root.toolbar.projectName.length > 0
        file: Qt.resolvedUrl("ChatToolbarProject.qml")
        properties: ({ toolbar: root.toolbar })
    }
    ToolbarButton {
        anchors.verticalCenter: parent.verticalCenter
        symbol: root.toolbar.meetingSymbol
        label: root.toolbar.meetingLabel
        help: root.toolbar.meetingHelp
        onActivated: root.toolbar.openMeeting()
    }
    ToolbarButton {
        anchors.verticalCenter: parent.verticalCenter
        symbol: root.toolbar.savedSymbol
        label: root.toolbar.savedLabel
        help: root.toolbar.savedHelp
        value: root.toolbar.savedAccessibilityValue
        onActivated: root.toolbar.toggleSaved()
    }
    // Offered while a transcript's save did not happen (rarely): made the
    // first time, as the project's capsule.
    KitMadeWhenDue {
        objectName: "unsavedTranscriptHolder"
        anchors.verticalCenter: parent.verticalCenter
        hiddenWhileNotDue: true
        due: root.toolbar.hasUnsavedTranscripts
        file: Qt.resolvedUrl("ChatToolbarUnsaved.qml")
        properties: ({ toolbar: root.toolbar })
    }
    Rectangle {
        id: credit
        anchors.verticalCenter: parent.verticalCenter
        visible: root.toolbar.showsCredit
        implicitWidth: creditText.implicitWidth + 20
        implicitHeight: creditText.implicitHeight + 8
        radius: height / 2
        color: KitPalette.chip
        opacity: KitControls.plainOpacity(creditArea.pressed, true)

        Text {
            id: creditText
            anchors.centerIn: parent
            text: root.toolbar.creditText
            font: KitType.whenShown(root.toolbar.showsCredit, KitType.brand(12, KitType.Bold))
            color: KitPalette.chipInk
        }
        MouseArea {
            id: creditArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.toolbar.openSettings()
        }
        T.ToolTip.visible: creditArea.containsMouse
        T.ToolTip.delay: 1000
        T.ToolTip.text: root.toolbar.creditHelp
        Accessible.role: Accessible.Link
        Accessible.name: root.toolbar.creditAccessibleLabel
        Accessible.onPressAction: root.toolbar.openSettings()
    }
}
