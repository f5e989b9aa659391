#pragma once
// The kinds of personal value the redactor hides, and one value as found.
//
// The order of the categories is the order in which summaries list them, and
// each category's raw text is what stands inside its placeholders
// ("[EMAIL-2]"), so neither may change without changing what people read.
#include <QString>

#include <array>
#include <map>
#include <optional>

namespace Redactor {

enum class Category { name, ssn, card, email, phone, iban, account, id, ip, address };

// Every category, in summary order.
inline constexpr std::array<Category, 10> kAllCategories = {
    Category::name, Category::ssn,     Category::card, Category::email, Category::phone,
    Category::iban, Category::account, Category::id,   Category::ip,    Category::address};

// The upper-case text of a category ("NAME", "CARD", …).
QString toRaw(Category category);

// The category whose raw text is exactly `raw`; nothing for any other text
// (letter case included: "name" is no category).
std::optional<Category> fromRaw(const QString &raw);

// How the summary speaks of one value of the category ("card number") and of
// any other count ("card numbers").
QString wordForOne(Category category);
QString wordForMany(Category category);

// One value found in a text. `location` and `length` count UTF-16 units of the
// text that was searched; `value` is the value as found (for a phone number
// taken by the phone-number detector, the number as that detector read it).
struct Span {
    qsizetype location = 0;
    qsizetype length = 0;
    Category category = Category::name;
    QString value;

    qsizetype end() const { return location + length; }
    // Whether the two ranges share at least one unit; ranges that only touch
    // do not intersect.
    bool intersects(const Span &other) const
    {
        return location < other.end() && other.location < end();
    }
    bool operator==(const Span &) const = default;
};

// Replaced occurrences per category; only categories that occurred appear.
using Counts = std::map<Category, qint64>;

} // namespace Redactor
