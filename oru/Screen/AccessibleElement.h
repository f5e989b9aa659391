#pragma once
// An element of another application's window, as the screen tools see it.
//
// The screen tools never talk to the accessibility bus directly: they hold
// AccessibleElement references and ask them for attribute values, related
// elements and actions. The live implementation (AccessibleLive) sends each of
// these as one bounded message to the app; the in-memory tree (AccessibleFake)
// answers them for tests. Names are AT-SPI's own words, so both speak as the
// bus does:
// - values: "role" (the role's AT-SPI name, "push button", ...), "name",
//   "description", "value" (the Text interface's text, the Value
//   interface's number, or 1 or 0 for a checked or unchecked toggle; a
//   label's name is its text, so a label has a value and no name), the
//   states "editable", "enabled", "focused", "selected", "iconified", the
//   extents as "position" and "size", and the object attributes
//   "placeholder-text" and "id";
// - elements: "parent", "window" (the enclosing frame, window, dialog or
//   alert), "active window", "vertical scroll bar", "horizontal scroll bar";
// - lists: "children", "showing children", "windows" (an application's
//   children that are windows), "rows", "showing rows", and "contents"
//   (what a scroll pane scrolls, which the bus does not link: only the fake
//   has it);
// - actions: the names the app lists ("click", "press", "activate", ...).
//
// What a caller may rely on, whichever implementation answers:
// - No operation throws. Every problem becomes an absent value, a failed
//   name, none, an empty list, `failed`/`unknown`, or false.
// - An element whose message time-out could not be set (bounded() false) is
//   never sent anything: it reads as having no values (every name failed),
//   no related elements, no actions, and every action gives `failed`.
// - Texts arrive already limited by AccessibleValue::limitedText, and an element
//   with more than kMaxActionNames actions reports none.
// - An element holds no mutable state after it is made and may be passed
//   between threads.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

struct AccessiblePoint
{
    double x = 0;
    double y = 0;
    bool operator==(const AccessiblePoint &) const = default;
};

struct AccessibleSize
{
    double width = 0;
    double height = 0;
    bool operator==(const AccessibleSize &) const = default;
};

// One attribute value. Two values are equal when they are of the same kind
// with equal contents (numbers by floating-point equality); values of
// different kinds are never equal.
class AccessibleValue
{
public:
    // In this order; kind() is the index of the held alternative.
    enum class Kind { string, number, boolean, point, size };
    using Data = std::variant<QString, double, bool, AccessiblePoint, AccessibleSize>;

    // An empty text, so values can live in containers.
    AccessibleValue() = default;

    static AccessibleValue ofString(QString text) { return AccessibleValue(Data(std::in_place_index<0>, std::move(text))); }
    static AccessibleValue ofNumber(double number) { return AccessibleValue(Data(std::in_place_index<1>, number)); }
    static AccessibleValue ofBool(bool flag) { return AccessibleValue(Data(std::in_place_index<2>, flag)); }
    static AccessibleValue ofPoint(double x, double y) { return AccessibleValue(Data(std::in_place_index<3>, AccessiblePoint{x, y})); }
    static AccessibleValue ofSize(double width, double height)
    {
        return AccessibleValue(Data(std::in_place_index<4>, AccessibleSize{width, height}));
    }

    Kind kind() const { return Kind(m_data.index()); }
    // The contents when the value is of that kind, else nothing.
    const QString *string() const { return std::get_if<0>(&m_data); }
    std::optional<double> number() const;
    std::optional<bool> boolean() const;
    std::optional<AccessiblePoint> point() const;
    std::optional<AccessibleSize> size() const;
    const Data &data() const { return m_data; }

    bool operator==(const AccessibleValue &) const = default;

    // A text as the element interface hands it on: first cut to at most 4,002
    // UTF-16 units, then to its first 2,001 Unicode scalars, so a caller that
    // allows 2,000 can still tell that the text was longer.
    static QString limitedText(const QString &text);
    static constexpr int kTextScalars = 2001;
    static constexpr int kTextUnits = 4002;

private:
    explicit AccessibleValue(Data data) : m_data(std::move(data)) {}
    Data m_data;
};

// The outcome of one action on an element.
enum class AccessibleActionResult {
    done,    // the app reported success
    failed,  // any other error, or the element was never touched
    unknown, // the app did not answer in time: it may or may not have acted
};

// What one multiple-attribute read gave: the names that had a value of one of
// the five kinds, and the names whose read failed. A name in neither simply
// has no value.
struct AccessibleValues
{
    QHash<QString, AccessibleValue> values;
    QSet<QString> failed;

    const AccessibleValue *value(const QString &name) const
    {
        const auto it = values.constFind(name);
        return it == values.constEnd() ? nullptr : &it.value();
    }
    const QString *string(const QString &name) const
    {
        const AccessibleValue *found = value(name);
        return found ? found->string() : nullptr;
    }
};

class AccessibleElement;
using AccessibleElementRef = std::shared_ptr<const AccessibleElement>;
using AccessibleElementList = std::vector<AccessibleElementRef>;

class AccessibleElement
{
public:
    // More action names than this count as none at all.
    static constexpr int kMaxActionNames = 64;

    virtual ~AccessibleElement() = default;

    // The process identifier of the element's app.
    virtual qint32 pid() const = 0;
    // Whether the element's message time-out was set; an unbounded element is
    // never sent a message.
    virtual bool bounded() const = 0;

    // One read of several attributes. A name given twice keeps its last value.
    virtual AccessibleValues values(const QStringList &names) const = 0;
    // The element held by an element-valued attribute, or none.
    virtual AccessibleElementRef element(const QString &name) const = 0;
    // Up to `maximum` elements of a list-valued attribute from its start, or
    // none (maximum of 0 or less, failed read, not a list). An empty list is
    // an empty list, not none.
    virtual std::optional<AccessibleElementList> elements(const QString &name, int maximum) const = 0;
    // The element's action names; none when the read failed or there are more
    // than kMaxActionNames.
    virtual QStringList actionNames() const = 0;

    virtual AccessibleActionResult press() const = 0;
    virtual AccessibleActionResult setTextValue(const QString &text) const = 0;
    virtual AccessibleActionResult setNumberValue(double number) const = 0;
    // True only when the app answered and reported the value settable.
    virtual bool valueSettable() const = 0;
    // Asks the app to switch its accessibility on; true on success.
    virtual bool manualAccessibility() const = 0;

    // Whether both refer to the same element of the same app. Elements of
    // different implementations are never the same.
    virtual bool isSameElement(const AccessibleElement &other) const = 0;
};
