/*
 * Ties each category to its texts through one table: the raw text used in placeholders and the
 * words summaries use for one value or several. Category to text is an index into that table; raw
 * text back to category is a search through kAllCategories.
 */
#include "RedactorCategory.h"

namespace Redactor {

namespace {

struct CategoryTexts {
    const char *raw;
    const char *one;
    const char *many;
};

const CategoryTexts &textsOf(Category category)
{
    // The rows must stand in the order of the Category enum, because the enum value is the index:
    // ssn is 1 and picks the second row.
    static const std::array<CategoryTexts, 10> texts = {{
        {"NAME", "name", "names"},
        {"SSN", "SSN", "SSNs"},
        {"CARD", "card number", "card numbers"},
        {"EMAIL", "email", "emails"},
        {"PHONE", "phone number", "phone numbers"},
        {"IBAN", "IBAN", "IBANs"},
        {"ACCOUNT", "account number", "account numbers"},
        {"ID", "ID number", "ID numbers"},
        {"IP", "IP address", "IP addresses"},
        {"ADDRESS", "address", "addresses"},
    }};
    return texts.at(static_cast<size_t>(category));
}

} // namespace

QString toRaw(Category category)
{
    return QString::fromLatin1(textsOf(category).raw);
}

std::optional<Category> fromRaw(const QString &raw)
{
    for (Category category : kAllCategories) {
        if (raw == QLatin1String(textsOf(category).raw))
            return category;
    }
    return std::nullopt;
}

QString wordForOne(Category category)
{
    return QString::fromLatin1(textsOf(category).one);
}

QString wordForMany(Category category)
{
    return QString::fromLatin1(textsOf(category).many);
}

} // namespace Redactor
