/*
 * Turns the numbers of the accessibility bus into answers about an element: a state set becomes
 * one 64-bit mask, and a role gives its name, the place its value comes from or its kind. Nothing
 * here keeps state. Role numbers index the name table directly and are also compared with the
 * header's enumerators, so the table and the enum have to agree.
 */
#include "oru/Screen/Live/AtspiRoles.h"

#include <QDBusArgument>

#include <iterator>

namespace AtspiRoles {

std::optional<States> statesFrom(const QVariant &value)
{
    QList<quint32> words;
    // A list can arrive in two shapes: as the raw D-Bus argument of a reply, or already decoded.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentType() != QDBusArgument::ArrayType)
            return std::nullopt;
        argument >> words;
    } else if (value.canConvert<QList<quint32>>()) {
        words = value.value<QList<quint32>>();
    } else {
        return std::nullopt;
    }
    if (words.size() != 2)
        return std::nullopt;
    // Each word is widened before the shift, since shifting a 32-bit value by 32 is undefined. The
    // words 4098 and 512 set bits 1 and 12 (active, focused) and bit 9 + 32 = 41 (checkable).
    return States{quint64(words[0]) | (quint64(words[1]) << 32)};
}

namespace {

// Indexed by role number, as libatspi names them.
const char *const kRoleNames[] = {
    "invalid", "accelerator label", "alert", "animation", "arrow", "calendar", "canvas", "check box",
    "check menu item", "color chooser", "column header", "combo box", "date editor", "desktop icon",
    "desktop frame", "dial", "dialog", "directory pane", "drawing area", "file chooser", "filler",
    "focus traversable", "font chooser", "frame", "glass pane", "html container", "icon", "image",
    "internal frame", "label", "layered pane", "list", "list item", "menu", "menu bar", "menu item", "option pane",
    "page tab", "page tab list", "panel", "password text", "popup menu", "progress bar", "push button",
    "radio button", "radio menu item", "root pane", "row header", "scroll bar", "scroll pane", "separator",
    "slider", "spin button", "split pane", "status bar", "table", "table cell", "table column header",
    "table row header", "tearoff menu item", "terminal", "text", "toggle button", "tool bar", "tool tip", "tree",
    "tree table", "unknown", "viewport", "window", "extended", "header", "footer", "paragraph", "ruler",
    "application", "autocomplete", "editbar", "embedded", "entry", "chart", "caption", "document frame", "heading",
    "page", "section", "redundant object", "form", "link", "input method window", "table row", "tree item",
    "document spreadsheet", "document presentation", "document text", "document web", "document email", "comment",
    "list box", "grouping", "image map", "notification", "info bar", "level bar", "title bar", "block quote",
    "audio", "video", "definition", "article", "landmark", "log", "marquee", "math", "rating", "timer", "static",
    "math fraction", "math root", "subscript", "superscript", "description list", "description term",
    "description value", "footnote", "content deletion", "content insertion", "mark", "suggestion",
    "push button menu",
};
// Catches an entry added or lost, which would shift the names behind it; two swapped entries pass
// unnoticed.
static_assert(std::size(kRoleNames) == pushButtonMenu + 1);

} // namespace

QString roleName(quint32 role)
{
    // The table has 130 entries, so 43 gives "push button", while 130 and above stop here instead
    // of reading past the end.
    if (role >= std::size(kRoleNames))
        return QStringLiteral("extended");
    return QString::fromLatin1(kRoleNames[role]);
}

ValueSource valueSource(quint32 role)
{
    // A role that is not listed falls to none, so a newly added role has no value source until it
    // gets a case here.
    switch (role) {
    case label:
    case staticText:
    case heading:
    case paragraph:
        return ValueSource::name;
    case text:
    case entry:
    case comboBox:
        return ValueSource::text;
    case slider:
    case spinButton:
    case scrollBar:
    case progressBar:
        return ValueSource::number;
    case checkBox:
    case toggleButton:
    case radioButton:
        return ValueSource::checked;
    default:
        return ValueSource::none; // password entries above all: never read
    }
}

bool nameIsText(quint32 role)
{
    // Derived from valueSource, so a role added to its name group counts here as well.
    return valueSource(role) == ValueSource::name;
}

bool isWindow(quint32 role)
{
    return role == frame || role == window || role == dialog || role == alert;
}

bool isRow(quint32 role)
{
    return role == tableRow || role == treeItem || role == listItem;
}

} // namespace AtspiRoles
