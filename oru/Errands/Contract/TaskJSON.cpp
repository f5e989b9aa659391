/*
 * Builds immutable JSON values and turns them into compact text. The factories set a kind and the
 * one payload that belongs to it; text() then walks the tree through writeTo, which appends to a
 * single UTF-8 buffer that is converted to a QString once at the end. Strings and object keys
 * share one quoting helper, and doubles have their own layout code. Text that cannot be quoted and
 * numbers that are not finite get a substitute, so the surrounding document is still completed.
 */
#include "oru/Errands/Contract/TaskJSON.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/Json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace {

const std::vector<TaskJSON> &noElements()
{
    // Lives as long as the process, so elements() can hand out a reference even for a value that
    // holds no array.
    static const std::vector<TaskJSON> empty;
    return empty;
}

const std::vector<TaskJSON::Field> &noFields()
{
    static const std::vector<TaskJSON::Field> empty;
    return empty;
}

// The quoted form through the one JSON layer, slashes left as they are.
std::string quoted(const QString &text)
{
    try {
        return Json::writeString(Json::fromQString(text));
    } catch (const Json::WriteError &error) {
        qCWarning(ErrandsLog::log()) << "a tool result string could not be written as JSON:" << error.what()
                                     << "- it is written as an empty string";
        // An empty literal keeps the enclosing array or object well formed, which writing nothing
        // would not.
        return "\"\"";
    }
}

// The shortest digits that read back as the same double come from
// std::to_chars: the JSON library's own number writer is not always shortest
// (it gives -3.4077362267111672e+16 where -3.407736226711167e+16 reads back the
// same). The layout around the digits is the JSON layer's: plain decimals with
// a fraction part from 1e-4 up to below 1e15, an exponent of at least two
// digits outside that range.
void appendDouble(std::string &out, double number)
{
    // Must come first: to_chars writes infinities and NaN as words without an exponent, which the
    // splitting below relies on.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // The shortest scientific form of a double takes at most 24 characters, so the buffer cannot
    // run out and the result's error code needs no check.
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                      std::chars_format::scientific);
    const std::string scientific(buffer.data(), result.ptr);

    // "-d.ddde±x": split into sign, digits and the exponent of the first digit.
    std::size_t pos = 0;
    // Read from the text, not by comparing with zero, so negative zero keeps its sign and comes
    // out as -0.0.
    const bool negative = scientific[0] == '-';
    if (negative)
        pos = 1;
    const std::size_t ePos = scientific.find('e');
    std::string digits;
    for (std::size_t i = pos; i < ePos; ++i)
        if (scientific[i] != '.')
            digits += scientific[i];
    // stoi accepts the explicit sign and leading zeros of an exponent such as +03 or -05.
    const int exponent = std::stoi(scientific.substr(ePos + 1));
    const int count = static_cast<int>(digits.size());
    const int point = exponent + 1; // digits before the decimal point

    if (negative)
        out += '-';
    // Whole numbers: 1500 has digits "15" and point 4, so two zeros are added and the result is
    // 1500.0. The largest power of ten written this way is 1e14, with point 15.
    if (count <= point && point <= 15) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
        out += ".0";
    } else if (0 < point && point <= 15) {
        // Here there are more digits than places before the point, so the fraction is never empty:
        // 12.5 has digits "125" and point 2.
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (-4 < point && point <= 0) {
        // 0.00015 has digits "15" and point -3, so three zeros follow "0." before the digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // 1e-05 (point -4) and 1e+15 (point 16) are the first powers of ten to land here on either
        // side. A single digit gets no decimal point.
        out += digits[0];
        if (count > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10)
            out += '0';
        out += std::to_string(magnitude);
    }
}

} // namespace

TaskJSON TaskJSON::string(QString text)
{
    TaskJSON value;
    value.m_kind = Kind::string;
    value.m_text = std::move(text);
    return value;
}

TaskJSON TaskJSON::integer(qint64 number)
{
    TaskJSON value;
    value.m_kind = Kind::integer;
    value.m_integer = number;
    return value;
}

TaskJSON TaskJSON::floating(double number)
{
    TaskJSON value;
    value.m_kind = Kind::floating;
    value.m_floating = number;
    return value;
}

TaskJSON TaskJSON::raw(QString fragment)
{
    TaskJSON value;
    value.m_kind = Kind::raw;
    value.m_text = std::move(fragment);
    return value;
}

TaskJSON TaskJSON::boolean(bool flag)
{
    TaskJSON value;
    value.m_kind = Kind::boolean;
    value.m_boolean = flag;
    return value;
}

TaskJSON TaskJSON::array(std::vector<TaskJSON> elements)
{
    TaskJSON value;
    value.m_kind = Kind::array;
    // The vector is moved behind a pointer to const, so copies of the value can share it without
    // one changing another.
    value.m_elements = std::make_shared<const std::vector<TaskJSON>>(std::move(elements));
    return value;
}

TaskJSON TaskJSON::object(std::vector<Field> fields)
{
    TaskJSON value;
    value.m_kind = Kind::object;
    value.m_fields = std::make_shared<const std::vector<Field>>(std::move(fields));
    return value;
}

TaskJSON TaskJSON::null()
{
    return TaskJSON();
}

TaskJSON TaskJSON::compactObject(const std::vector<std::pair<QString, std::optional<TaskJSON>>> &pairs)
{
    std::vector<Field> fields;
    fields.reserve(pairs.size());
    // Tests whether the optional is filled, not what it holds, so a JSON null inside it is still
    // added.
    for (const auto &[key, value] : pairs)
        if (value)
            fields.push_back(Field{key, *value});
    return object(std::move(fields));
}

TaskJSON TaskJSON::stringArray(const QStringList &texts)
{
    std::vector<TaskJSON> elements;
    elements.reserve(static_cast<std::size_t>(texts.size()));
    for (const QString &text : texts)
        elements.push_back(string(text));
    return array(std::move(elements));
}

const std::vector<TaskJSON> &TaskJSON::elements() const
{
    // The pointer is set only by array(); other kinds get the shared empty list.
    return m_elements ? *m_elements : noElements();
}

const std::vector<TaskJSON::Field> &TaskJSON::fields() const
{
    return m_fields ? *m_fields : noFields();
}

QString TaskJSON::quote(const QString &text)
{
    return QString::fromStdString(quoted(text));
}

// Appends to `out` and calls itself for nested values, so the call depth follows the nesting
// depth.
void TaskJSON::writeTo(std::string &out) const
{
    switch (m_kind) {
    case Kind::string:
        out += quoted(m_text);
        return;
    case Kind::integer:
        out += std::to_string(m_integer);
        return;
    case Kind::floating:
        appendDouble(out, m_floating);
        return;
    case Kind::raw:
        // Copied as UTF-8 with no quoting or check, so an error in the fragment would pass into
        // the whole document.
        out += m_text.toStdString();
        return;
    case Kind::boolean:
        out += m_boolean ? "true" : "false";
        return;
    case Kind::array: {
        out += '[';
        bool first = true;
        for (const TaskJSON &element : elements()) {
            if (!first)
                out += ',';
            first = false;
            element.writeTo(out);
        }
        out += ']';
        return;
    }
    case Kind::object: {
        out += '{';
        bool first = true;
        for (const Field &field : fields()) {
            if (!first)
                out += ',';
            first = false;
            out += quoted(field.key);
            out += ':';
            field.value.writeTo(out);
        }
        out += '}';
        return;
    }
    case Kind::null:
        out += "null";
        return;
    }
}

QString TaskJSON::text() const
{
    std::string out;
    writeTo(out);
    return QString::fromStdString(out);
}

bool TaskJSON::operator==(const TaskJSON &other) const
{
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::string:
    case Kind::raw:
        return m_text == other.m_text;
    case Kind::integer:
        return m_integer == other.m_integer;
    case Kind::floating:
        // Numeric equality makes 0.0 equal to -0.0, although their texts differ.
        return m_floating == other.m_floating;
    case Kind::boolean:
        return m_boolean == other.m_boolean;
    case Kind::array:
        // Compares contents, not the shared pointers, so separately built arrays can be equal;
        // nested values come back through this operator.
        return elements() == other.elements();
    case Kind::object:
        return fields() == other.fields();
    case Kind::null:
        return true;
    }
    return false;
}
