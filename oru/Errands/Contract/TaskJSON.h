#pragma once
// The value most errand tools answer the model with: a small JSON model with
// one fixed, compact text form. It only writes; it never parses.
//
// What a caller may rely on:
// - Objects are ordered lists of fields: written in the order given, duplicate
//   keys kept as they are.
// - Values are immutable; arrays and objects share their elements, so copying
//   a value never copies its payload. Any thread may make, share and write them.
// - A raw fragment is inserted unchanged and is not checked: its maker answers
//   for it being valid JSON.
// - Writing never fails.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TaskJSON
{
public:
    struct Field;

    // The eight kinds of value, in their fixed order. `integer` is a 64-bit
    // signed number without fraction, `floating` a double.
    enum class Kind { string, integer, floating, raw, boolean, array, object, null };

    // A JSON null.
    TaskJSON() = default;

    static TaskJSON string(QString text);
    static TaskJSON integer(qint64 number);
    static TaskJSON floating(double number);
    static TaskJSON raw(QString fragment);
    static TaskJSON boolean(bool flag);
    static TaskJSON array(std::vector<TaskJSON> elements);
    static TaskJSON object(std::vector<Field> fields);
    static TaskJSON null();

    // An object of the pairs that carry a value, in order. An absent value
    // leaves its key out; a present null stays and is written as null.
    static TaskJSON compactObject(const std::vector<std::pair<QString, std::optional<TaskJSON>>> &pairs);
    // An array of strings, one per text, in order.
    static TaskJSON stringArray(const QStringList &texts);

    // The compact text: no spaces or line breaks anywhere. Doubles are the
    // shortest text that reads back as the same number, always with a fraction
    // part when written without exponent (2.0, 0.5); magnitudes below 1e-4 and
    // from 1e15 up use an exponent of at least two digits (1e-05, 1e+15). A
    // double that is not finite has no JSON form and is written as null.
    QString text() const;
    // A text as a JSON string literal, quotes included: quote and backslash
    // escaped, control characters escaped (short forms for \b \f \n \r \t,
    // \u00XX for the rest), the slash and non-ASCII written unchanged.
    static QString quote(const QString &text);

    Kind kind() const noexcept { return m_kind; }
    // The payloads; each is meaningful only for its own kind.
    const QString &textPayload() const noexcept { return m_text; } // string and raw
    qint64 integerPayload() const noexcept { return m_integer; }
    double floatingPayload() const noexcept { return m_floating; }
    bool booleanPayload() const noexcept { return m_boolean; }
    const std::vector<TaskJSON> &elements() const;
    const std::vector<Field> &fields() const;

    // Same kind and equal payloads. Doubles compare numerically (NaN is
    // unequal to itself); a string never equals a raw of the same text, an
    // integer never equals a double; objects compare field by field in order.
    bool operator==(const TaskJSON &other) const;

private:
    void writeTo(std::string &out) const;

    Kind m_kind = Kind::null;
    QString m_text;
    qint64 m_integer = 0;
    double m_floating = 0;
    bool m_boolean = false;
    std::shared_ptr<const std::vector<TaskJSON>> m_elements;
    std::shared_ptr<const std::vector<Field>> m_fields;
};

struct TaskJSON::Field
{
    QString key;
    TaskJSON value;

    bool operator==(const Field &other) const { return key == other.key && value == other.value; }
};
