#pragma once
// One element of another app as a read saw it, the views of it the model is
// shown, and the test that a fresh reading is still the element a read
// showed before.
//
// A node is a plain value: it keeps the live element for actions and
// re-reads, and copies of what was read. Texts are cut to 2,000 scalars when
// read; a password field (`secure`) or an element whose kind cannot be told
// (`blind`) carries no texts and is never opened or typed into.
#include "oru/Screen/AccessibleElement.h"

#include <QString>
#include <QStringList>

#include <optional>

class ScreenQueries;
class ScreenProcesses;

struct ScreenRect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ScreenRect &) const = default;
};

struct ScreenNode
{
    AccessibleElementRef element;
    qint32 pid = 0;
    // The AT-SPI role name ("push button", "password text", ...) and whether
    // the element is editable, which tells an editable combo box (a field)
    // from a fixed one (a button).
    QString role;
    bool editable = false;
    std::optional<QString> title;
    std::optional<QString> desc;
    std::optional<QString> value;
    bool valueCut = false;
    std::optional<double> number;
    std::optional<QString> placeholder;
    std::optional<QString> identifier;
    bool selected = false;
    bool enabled = true;
    bool focused = false;
    bool secure = false;
    bool blind = false;
    bool valueKnown = false;
    bool settable = false;
    bool press = false;
    bool scrolls = false;
    std::optional<ScreenRect> frame;
    qint64 depth = 0;
    bool withText = false;

    // Longest single text a node keeps, and the longest view the model sees.
    static constexpr int kTextScalars = 2000;
    static constexpr int kShownScalars = 300;

    // "switch", "field", "button", "checkbox", "radio", "text", "image",
    // "list", "web" or "view", by the role (and, for a combo box, editable).
    QString kind() const;
    // Whether a person types into it (see ScreenRoles::isTextEntry).
    bool takesText() const;
    // Written as "text", "desc", "hint" and "actions".
    std::optional<QString> shownText() const;
    std::optional<QString> label() const;
    std::optional<QString> hint() const;
    QStringList actionNames() const;
    // The node object of the read document, with its item id.
    QString json(const QString &id) const;
    void appendJson(QString &out, const QString &id) const;

    // Whether `fresh` is still the element `stored` showed: same role and
    // kind, name, description, identifier and frame; for anything but a
    // field also the same value and number (a field may have been typed into).
    static bool isSame(const ScreenNode &fresh, const ScreenNode &stored);

    // Reading an element. Each request is bracketed by queries.check(), whose
    // stop or deadline error ends the read with nothing returned.
    static ScreenNode read(const AccessibleElementRef &element, qint64 depth, std::optional<AccessiblePoint> origin,
                              ScreenQueries &queries, ScreenProcesses &processes, bool withText);
    // A scroll pane scrolls when it has a scroll bar in the call's processes.
    static bool hasScrollBar(const AccessibleElement &element, ScreenQueries &queries, ScreenProcesses &processes);
    // Present when "position" is a point and "size" a size.
    static std::optional<ScreenRect> frameOf(const AccessibleValues &values);
};

namespace ScreenCut {
// Blank: empty, or only whitespace and line breaks.
bool isBlank(const QString &text);
}
