import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Memory

// One declared secret name: a reserved name says it can never be passed on;
// any other shows whether it is set, a hidden field to type a value, "Save"
// and, once set, "Remove". The value typed is never shown back.
Column {
    id: root
    required property SkillSecretsModel secrets
    required property string name
    required property bool reserved
    required property string reservedText
    required property bool isSet
    required property string statusText
    required property bool statusWarns
    required property bool busy
    required property bool showsRemove
    required property string valueAccessibleName
    required property string removeAccessibleName

    spacing: root.reserved ? 4 : 6

    Connections {
        target: root.secrets
        function onClearField(name: string) {
            if (name === root.name)
                field.clear();
        }
    }

    RowLayout {
        width: root.width
        spacing: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: root.reserved ? root.name + ", " + root.reservedText : root.name + ", " + root.statusText
        Text {
            text: root.name
            font: KitType.brand(14, KitType.Semibold)
            color: KitPalette.ink
            Accessible.ignored: true
        }
        Item {
            Layout.fillWidth: true
        }
        Text {
            visible: !root.reserved
            text: root.statusText
            font: KitType.brand(12, KitType.Regular)
            color: root.statusWarns ? KitPalette.alert : KitPalette.inkMuted
            Accessible.ignored: true
        }
    }
    Text {
        width: root.width
        visible: root.reserved
        text: root.reservedText
        font: KitType.brand(12, KitType.Regular)
        color: KitPalette.inkMuted
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
    RowLayout {
        width: root.width
        visible: !root.reserved
        spacing: 8
        TextField {
            id: field
            Layout.fillWidth: true
            echoMode: TextInput.Password
            // Nothing typed here is learned or suggested by an input method.
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhHiddenText
            placeholderText: root.secrets.placeholder
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.ink
            placeholderTextColor: KitPalette.inkFaint
            background: Rectangle {
                radius: 6
                color: KitPalette.surface
                border.width: 1
                border.color: field.activeFocus ? KitPalette.accent : KitPalette.line
            }
            onTextEdited: root.secrets.setDraft(root.name, text)
            onAccepted: root.secrets.save(root.name)
            Accessible.name: root.valueAccessibleName
        }
        SkillBorderedButton {
            text: root.secrets.saveLabel
            enabled: root.secrets.canSave(field.text, root.busy)
            onClicked: root.secrets.save(root.name)
        }
        SkillBorderedButton {
            visible: root.showsRemove
            destructive: true
            text: root.secrets.removeLabel
            accessibleName: root.removeAccessibleName
            enabled: !root.busy
            onClicked: root.secrets.remove(root.name)
        }
    }
}
