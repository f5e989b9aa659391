pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The cloud-AI consent sheet: what may be sent, who receives it and how it is
// protected, then "Not now" or "Allow AI processing". Return allows; Escape
// does nothing, so only a choice ends the sheet. The presenter closes it when
// the model reports the choice.
Rectangle {
    id: root
    required property CloudAIConsent consent
    // The room the presenter has; a smaller window shrinks the scroll area,
    // never the button bar, so the two choices stay in reach.
    property real availableWidth: 560
    property real availableHeight: 620

    width: Math.min(560, availableWidth)
    height: Math.min(620, availableHeight)
    implicitWidth: width
    implicitHeight: height
    color: KitPalette.canvas
    radius: 14
    border.width: 1
    border.color: KitPalette.line
    focus: true

    Keys.onReturnPressed: root.consent.allow()
    Keys.onEnterPressed: root.consent.allow()
    Keys.onEscapePressed: event => event.accepted = true

    // Body text with the extra line spacing the sheet asks for.
    component SpacedText: Text {
        property real extraSpacing: 0
        wrapMode: Text.Wrap
        lineHeightMode: Text.FixedHeight
        lineHeight: fontInfo.pixelSize * 1.2 + extraSpacing
    }

    Flickable {
        id: scroll
        objectName: "consentScroll"
        x: 0
        y: 0
        width: root.width
        height: Math.max(0, root.height - divider.height - buttonBar.height)
        contentWidth: width
        contentHeight: content.implicitHeight + 44
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        Column {
            id: content
            x: 22
            y: 22
            width: scroll.width - 44
            spacing: 18

            Row {
                spacing: 14
                width: content.width
                Rectangle {
                    id: badge
                    anchors.verticalCenter: parent.verticalCenter
                    width: 54
                    height: 54
                    radius: 14
                    color: KitPalette.surface
                    KitIcon {
                        anchors.centerIn: parent
                        name: root.consent.badgeSymbol
                        size: 24
                        weight: KitType.Semibold
                        tint: KitPalette.accent
                    }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: content.width - badge.width - 14
                    spacing: 6
                    Text {
                        width: parent.width
                        text: root.consent.title
                        font: KitType.brand(26, KitType.Heavy)
                        color: KitPalette.ink
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.Heading
                    }
                    SpacedText {
                        width: parent.width
                        text: root.consent.message
                        font: KitType.brand(13)
                        color: KitPalette.inkMuted
                        extraSpacing: 3
                    }
                }
            }

            Repeater {
                model: root.consent.rows
                delegate: Rectangle {
                    id: card
                    required property var modelData
                    width: content.width
                    height: cardRow.implicitHeight + 26
                    radius: 12
                    color: KitPalette.surface
                    Row {
                        id: cardRow
                        x: 13
                        y: 13
                        width: card.width - 26
                        spacing: 12
                        Item {
                            width: 22
                            height: 22
                            KitIcon {
                                anchors.centerIn: parent
                                name: card.modelData.symbol
                                size: 15
                                weight: KitType.Semibold
                                tint: KitPalette.accent
                            }
                        }
                        Column {
                            width: cardRow.width - 34
                            spacing: 4
                            Text {
                                width: parent.width
                                text: card.modelData.title
                                font: KitType.brand(14, KitType.Bold)
                                color: KitPalette.ink
                                wrapMode: Text.Wrap
                            }
                            SpacedText {
                                width: parent.width
                                text: card.modelData.body
                                font: KitType.brand(12)
                                color: KitPalette.inkMuted
                                extraSpacing: 2.5
                            }
                        }
                    }
                }
            }

            SpacedText {
                width: content.width
                text: root.consent.footer
                font: KitType.brand(11)
                color: KitPalette.inkFaint
                extraSpacing: 2
            }
        }
    }

    Rectangle {
        id: divider
        y: scroll.height
        width: root.width
        height: 1
        color: KitPalette.line
    }

    Item {
        id: buttonBar
        objectName: "consentButtons"
        y: divider.y + divider.height
        width: root.width
        height: Math.max(policyLink.implicitHeight, allowButton.implicitHeight) + 32

        Text {
            id: policyLink
            x: 16
            // A narrow sheet shortens the link rather than letting it run under the buttons.
            width: Math.min(implicitWidth, Math.max(0, choices.x - 16 - 12))
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
            text: root.consent.policyLinkText
            font: KitType.brand(12, KitType.Semibold)
            color: KitPalette.accent
            Accessible.role: Accessible.Link
            Accessible.name: text
            Accessible.onPressAction: root.consent.openPrivacyPolicy()
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.consent.openPrivacyPolicy()
            }
        }
        Row {
            id: choices
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            AttachmentAlertButton {
                text: root.consent.notNowLabel
                prominent: false
                onClicked: root.consent.notNow()
            }
            AttachmentAlertButton {
                id: allowButton
                text: root.consent.allowLabel
                onClicked: root.consent.allow()
            }
        }
    }
}
