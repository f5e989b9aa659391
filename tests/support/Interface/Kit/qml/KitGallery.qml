pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Oru.Interface.Kit

// Every kit component on one page, for looking at them (kit-gallery renders
// each section in light and dark). `page` picks a section or "all".
Rectangle {
    id: root
    property string page: "all"
    property real frozenTime: NaN
    property var fixedNow
    readonly property var sections: ["palette", "type", "symbols", "motion", "rows", "buttons", "popup", "composer"]

    width: 760
    implicitHeight: column.implicitHeight + 48
    height: implicitHeight
    color: KitPalette.canvas

    Component.onCompleted: {
        if (!isNaN(frozenTime))
            KitMotion.frozenTime = frozenTime;
        if (fixedNow !== undefined)
            KitClock.setFixedTime(fixedNow);
    }

    function ago(seconds) {
        const base = root.fixedNow !== undefined ? root.fixedNow : new Date();
        return new Date(base.getTime() - seconds * 1000);
    }
    function hex(c) {
        function h(v) { const s = Math.round(v * 255).toString(16).toUpperCase(); return s.length < 2 ? "0" + s : s; }
        return "#" + h(c.r) + h(c.g) + h(c.b) + (c.a < 0.999 ? " " + Math.round(c.a * 100) + "%" : "");
    }

    component Heading: Text {
        font: KitType.brand(13, KitType.Semibold)
        color: KitPalette.inkMuted
        Layout.topMargin: 8
    }

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 12

        Text {
            text: "Kit · " + root.page + " · " + (KitPalette.dark ? "dark" : "light") + " · wave " + KitPalette.wave
            font: KitType.brand(20, KitType.Semibold)
            color: KitPalette.ink
        }

        // ------------------------------------------------------------ palette
        ColumnLayout {
            visible: root.page === "all" || root.page === "palette"
            spacing: 8
            Layout.fillWidth: true
            Heading { text: "Palette roles" }
            GridLayout {
                columns: 4
                columnSpacing: 10
                rowSpacing: 10
                Repeater {
                    model: ["canvas", "sheet", "surface", "line", "accent", "action", "alert", "ink",
                            "inkMuted", "inkFaint", "bubble", "chip", "chipInk", "tag", "tagInk", "onAction"]
                    delegate: swatch
                }
            }
            Heading { text: "Kit colours" }
            GridLayout {
                columns: 4
                columnSpacing: 10
                rowSpacing: 10
                Repeater {
                    model: ["kitAccent", "kitLink", "kitButtonFill", "kitOnButton", "kitOrange", "kitOnOrange",
                            "kitGreen", "kitRed", "kitYellow", "kitWindowBackground", "kitContentBackground",
                            "kitControlBackground", "kitSeparator", "kitLabel", "kitSecondaryLabel",
                            "kitTertiaryLabel", "kitQuaternaryLabel", "kitDisabled", "kitFaintFill"]
                    delegate: swatch
                }
            }
            Heading { text: "Tint names" }
            Flow {
                spacing: 8
                Layout.fillWidth: true
                Repeater {
                    model: ["blue", "purple", "teal", "orange", "cyan", "pink", "green", "red", "indigo", "yellow", "gray"]
                    delegate: Rectangle {
                        required property string modelData
                        width: 56
                        height: 24
                        radius: 12
                        color: { KitPalette.dark; return KitPalette.named(modelData) }
                        Text {
                            anchors.centerIn: parent
                            text: parent.modelData
                            font: KitType.system(10, KitType.Semibold)
                            color: "white"
                        }
                    }
                }
            }
        }

        // ------------------------------------------------------------ type
        ColumnLayout {
            visible: root.page === "all" || root.page === "type"
            spacing: 6
            Layout.fillWidth: true
            Heading { text: "Brand font (kitBrandFont)" }
            Repeater {
                model: [[28, KitType.Semibold], [22, KitType.Bold], [17, KitType.Medium], [15, KitType.Regular], [13, KitType.Regular], [11, KitType.Regular], [9, KitType.Regular], [20, KitType.Heavy]]
                delegate: Text {
                    required property var modelData
                    text: "Geist " + modelData[0] + " pt · The wave rolls in at dusk"
                    font: KitType.brand(modelData[0], modelData[1])
                    color: KitPalette.ink
                }
            }
            Text {
                text: "GeistMono 13 · let answer = 42 // monospaced"
                font: KitType.brand(13, KitType.Regular, true)
                color: KitPalette.ink
            }
            Heading { text: "Text styles (kitFont)" }
            Flow {
                spacing: 14
                Layout.fillWidth: true
                Repeater {
                    model: [["largeTitle", KitType.LargeTitle], ["title", KitType.Title], ["title2", KitType.Title2], ["title3", KitType.Title3], ["headline", KitType.Headline], ["body", KitType.Body], ["callout", KitType.Callout], ["subheadline", KitType.Subheadline], ["footnote", KitType.Footnote], ["caption", KitType.Caption]]
                    delegate: Text {
                        required property var modelData
                        text: modelData[0]
                        font: KitType.style(modelData[1])
                        color: KitPalette.ink
                    }
                }
            }
            Text {
                text: "Italic semibold body · Geist-SemiBoldItalic"
                font: KitType.style(KitType.Body, true, KitType.Semibold)
                color: KitPalette.ink
            }
            Heading { text: "System font (KitFont)" }
            Text { text: "16 pt semibold row title"; font: KitType.system(16, KitType.Semibold); color: KitPalette.kitLabel }
            Text { text: "14 pt regular row summary"; font: KitType.system(14); color: KitPalette.kitSecondaryLabel }
            Text { text: "13 pt monospaced system"; font: KitType.system(13, KitType.Regular, true); color: KitPalette.kitTertiaryLabel }
        }

        // ------------------------------------------------------------ symbols
        ColumnLayout {
            visible: root.page === "all" || root.page === "symbols"
            spacing: 6
            Layout.fillWidth: true
            Heading { text: "Symbols" }
            Flow {
                spacing: 6
                Layout.fillWidth: true
                Repeater {
                    model: ["calendar", "brain", "checklist", "doc.on.clipboard", "doc.text", "puzzlepiece", "globe.americas.fill",
                            "bubble.left.fill", "square.grid.2x2.fill", "pin.fill", "questionmark", "xmark", "doc.on.doc",
                            "checkmark", "brain.head.profile", "puzzlepiece.extension", "checkmark.circle.fill", "slash.circle",
                            "plus", "xmark.circle", "mic", "stop.fill", "arrow.up.circle.fill", "flag", "flag.fill",
                            "trash", "sparkles", "xmark.circle.fill", "stop.circle.fill", "pause.circle.fill", "lock.fill",
                            "exclamationmark.triangle", "square.and.arrow.up", "checkmark.seal.fill", "person.2.fill"]
                    delegate: Column {
                        required property string modelData
                        width: 84
                        spacing: 2
                        KitIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: parent.modelData
                            size: 20
                            tint: KitPalette.ink
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: parent.modelData
                            font: KitType.system(8)
                            color: KitPalette.inkFaint
                            elide: Text.ElideMiddle
                        }
                    }
                }
            }
        }

        // ------------------------------------------------------------ motion
        ColumnLayout {
            visible: root.page === "all" || root.page === "motion"
            spacing: 8
            Layout.fillWidth: true
            Heading { text: "Glass, wave orb, thinking swell, running arc" }
            RowLayout {
                spacing: 36
                Item {
                    implicitWidth: 220
                    implicitHeight: 90
                    KitGlass { anchors.fill: parent; radius: 20 }
                    Text {
                        anchors.centerIn: parent
                        text: "KitGlass · radius 20"
                        font: KitType.system(13)
                        color: KitPalette.kitLabel
                    }
                }
                Item {
                    implicitWidth: 120
                    implicitHeight: 50
                    KitGlass { anchors.fill: parent; radius: 10 }
                    Text { anchors.centerIn: parent; text: "radius 10"; font: KitType.system(12); color: KitPalette.kitLabel }
                }
            }
            RowLayout {
                spacing: 36
                WaveOrb { size: 22 }
                WaveOrb { size: 56; phase: 1.2 }
                WaveOrb { size: 100; phase: 0 }
                ThinkingSwell { implicitWidth: 44; implicitHeight: 14 }
                ThinkingSwell { implicitWidth: 132; implicitHeight: 42 }
                Item {
                    implicitWidth: 44
                    implicitHeight: 44
                    RunningArc { anchors.centerIn: parent; color: KitPalette.accent }
                }
            }
        }

        // ------------------------------------------------------------ rows
        ColumnLayout {
            visible: root.page === "all" || root.page === "rows"
            spacing: 0
            Layout.fillWidth: true
            Heading { text: "List rows" }
            Repeater {
                model: [
                    {category: "chats", badge: "none", title: "Weekend in Lisbon", summary: "Trains from Porto and a place to stay near Alfama", age: 30, pinned: true, highlighted: false},
                    {category: "calendar", badge: "running", title: "Move the dentist", summary: "Finding a free morning next week", age: 600, pinned: false, highlighted: true},
                    {category: "reminders", badge: "waiting", title: "Pay the water bill", summary: "Which card should I use?", age: 5400, pinned: true, highlighted: false},
                    {category: "memory", badge: "none", title: "What I told you about Sam", summary: "Birthday, favourite café and the dog's name", age: 90000, pinned: false, highlighted: false},
                    {category: "web", badge: "none", title: "Compare e-bikes", summary: "Three models under 2,000 with a 60 km range", age: 260000, pinned: false, highlighted: false},
                    {category: "files", badge: "none", title: "Tidy the tax folder", summary: "Renamed 14 receipts", age: 1300000, pinned: false, highlighted: false},
                    {category: "skill", badge: "none", title: "Standup notes", summary: "", age: 40000000, pinned: false, highlighted: false},
                    {category: "clipboard", badge: "none", title: "Clean up the copied table", summary: "Pasted as Markdown", age: 200, pinned: false, highlighted: false},
                    {category: "general", badge: "none", title: "Anything else", summary: "General errand", age: 7200, pinned: false, highlighted: false}
                ]
                delegate: ColumnLayout {
                    id: rowEntry
                    required property var modelData
                    spacing: 0
                    Layout.fillWidth: true
                    KitListRow {
                        Layout.fillWidth: true
                        category: rowEntry.modelData.category
                        badge: rowEntry.modelData.badge
                        title: rowEntry.modelData.title
                        summary: rowEntry.modelData.summary
                        date: root.ago(rowEntry.modelData.age)
                        pinned: rowEntry.modelData.pinned
                        highlighted: rowEntry.modelData.highlighted
                    }
                    Rectangle { Layout.fillWidth: true; height: 1; color: KitPalette.kitSeparator }
                }
            }
        }

        // ------------------------------------------------------------ buttons
        ColumnLayout {
            visible: root.page === "all" || root.page === "buttons"
            spacing: 8
            Layout.fillWidth: true
            Heading { text: "Circle buttons (32, copied, 50, disabled) and round glyphs" }
            RowLayout {
                spacing: 12
                KitCircleButton { symbol: "xmark"; label: "Close"; size: 32; tint: KitPalette.kitLabel; fill: KitPalette.kitControlBackground }
                KitCircleButton { symbol: "doc.on.doc"; label: "Copy details"; size: 32; tint: KitPalette.kitLabel; fill: KitPalette.kitControlBackground }
                KitCircleButton { symbol: "checkmark"; label: "Copy details"; size: 32; tint: KitPalette.kitGreen; fill: KitPalette.kitControlBackground }
                KitCircleButton { symbol: "xmark"; label: "Close"; size: 50; tint: KitPalette.onAction; fill: KitPalette.action }
                KitCircleButton { symbol: "xmark"; label: "Close"; size: 32; enabled: false; tint: KitPalette.kitLabel; fill: KitPalette.kitControlBackground }
                Item { implicitWidth: 24 }
                KitRoundGlyph { symbol: "plus"; symbolWeight: KitType.Medium }
                KitRoundGlyph { glyphText: "/"; glyphFont: KitType.system(18, KitType.Semibold, false, true); tint: KitPalette.kitAccent }
                KitRoundGlyph { symbol: "mic" }
                KitRoundGlyph { symbol: "stop.fill"; tint: KitPalette.kitRed }
            }
        }

        // ------------------------------------------------------------ popup
        ColumnLayout {
            visible: root.page === "all" || root.page === "popup"
            spacing: 12
            Layout.fillWidth: true
            Heading { text: "Slash popup: no filter · \"mem\" · \"zzz\"" }
            RowLayout {
                spacing: 16
                Layout.fillWidth: true
                KitCommandPopup { filter: ""; Layout.preferredWidth: 340; Layout.alignment: Qt.AlignTop }
                ColumnLayout {
                    spacing: 16
                    Layout.alignment: Qt.AlignTop
                    KitCommandPopup { filter: "mem"; Layout.preferredWidth: 340 }
                    KitCommandPopup { filter: "zzz"; Layout.preferredWidth: 340 }
                }
            }
        }

        // ------------------------------------------------------------ composer
        ColumnLayout {
            visible: root.page === "all" || root.page === "composer"
            spacing: 16
            Layout.fillWidth: true
            Heading { text: "Ask field: empty · draft · problem · unavailable · slash command" }
            KitComposer { Layout.fillWidth: true; placeholder: "Ask a follow-up"; sendLabel: "Send" }
            KitComposer { Layout.fillWidth: true; placeholder: "Ask a follow-up"; sendLabel: "Send"; text: "Find a quiet café near the office\nwith good Wi-Fi" }
            KitComposer { Layout.fillWidth: true; placeholder: "Your answer"; sendLabel: "Send"; text: "Tuesday works"; problem: "You're out of credits. Top up to go on." }
            KitComposer { Layout.fillWidth: true; placeholder: "Your answer"; sendLabel: "Send"; text: "Tuesday works"; unavailable: "Offline" }
            KitComposer { Layout.fillWidth: true; placeholder: "Ask"; sendLabel: "Send"; text: "/no" }
        }
    }

    Component {
        id: swatch
        Row {
            id: swatchRow
            required property string modelData
            spacing: 8
            Rectangle {
                width: 36
                height: 36
                radius: 8
                color: { KitPalette.dark; return KitPalette.color(swatchRow.modelData) }
                border.width: 1
                border.color: KitPalette.line
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                Text { text: swatchRow.modelData; font: KitType.brand(11, KitType.Semibold); color: KitPalette.ink }
                Text {
                    text: { KitPalette.dark; return root.hex(KitPalette.color(swatchRow.modelData)) }
                    font: KitType.brand(10, KitType.Regular, true)
                    color: KitPalette.inkFaint
                }
            }
        }
    }
}
