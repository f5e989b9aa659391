#pragma once
// The accessibility bus's roles and states: their numbers, the names AT-SPI
// gives the roles ("push button", "password text", "document web", ...) and
// where an element's value lives. Pure functions; the numbers are the bus's
// role and state enumerations.
#include <QString>
#include <QVariant>

#include <optional>

namespace AtspiRoles {

// Role numbers used by name below.
enum Role : quint32 {
    invalid = 0, alert = 2, checkBox = 7, checkMenuItem = 8, comboBox = 11, dialog = 16, frame = 23, icon = 26,
    image = 27, label = 29, list = 31, listItem = 32, menu = 33, menuBar = 34, menuItem = 35, pageTab = 37,
    pageTabList = 38, panel = 39, passwordText = 40, popupMenu = 41, progressBar = 42, pushButton = 43,
    radioButton = 44, radioMenuItem = 45, scrollBar = 48, scrollPane = 49, slider = 51, spinButton = 52, table = 55,
    tableCell = 56, text = 61, toggleButton = 62, toolBar = 63, tree = 65, treeTable = 66, unknown = 67, window = 69,
    paragraph = 73, application = 75, entry = 79, documentFrame = 82, heading = 83, section = 85, link = 88,
    tableRow = 90, treeItem = 91, documentWeb = 95, listBox = 98, grouping = 99, staticText = 116,
    pushButtonMenu = 129,
};

// State bit numbers used by name below.
enum State : int {
    active = 1, checked = 4, editable = 7, enabled = 8, focusable = 11, focused = 12, horizontal = 14,
    iconified = 15, multiLine = 17, selectable = 22, selected = 23, sensitive = 24, showing = 25, singleLine = 26,
    vertical = 29, visible = 30, checkable = 41, readOnly = 43,
};

struct States
{
    quint64 bits = 0;
    bool has(int state) const { return state >= 0 && state < 64 && (bits >> state) & 1U; }
};
// The "au" of GetState (two 32-bit words, low first); none when malformed.
std::optional<States> statesFrom(const QVariant &value);

// The role's name as AT-SPI spells it (atspi_role_get_name): "push button",
// "check box", "scroll pane", ... A number past the roles this table knows
// (newer AT-SPI releases add roles at the end) reads as "extended", AT-SPI's
// name for a role the app knows that is not among the common ones.
QString roleName(quint32 role);

// Where an element's value comes from.
enum class ValueSource {
    none,
    name,    // static texts show their text as their name
    text,    // text entries: the Text interface's contents
    number,  // sliders, spin buttons, scroll bars: the Value interface
    checked, // check boxes, radio buttons, toggles: 1 when checked, else 0
};
ValueSource valueSource(quint32 role);
// Roles whose name is their text rather than a title.
bool nameIsText(quint32 role);
bool isWindow(quint32 role);
bool isRow(quint32 role);

} // namespace AtspiRoles
