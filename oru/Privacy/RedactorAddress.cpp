#include "RedactorAddress.h"

#include "RedactorLedger.h"
#include "RedactorPatterns.h"

#include <algorithm>

namespace Redactor {

namespace {

// The two-letter codes of the US states and the capital district.
const QString kUsStates = QStringLiteral(
    "(?:AL|AK|AZ|AR|CA|CO|CT|DE|DC|FL|GA|HI|ID|IL|IN|IA|KS|KY|LA|ME|MD|MA|MI|MN|MS|MO|MT|NE|NV|NH|NJ|NM|NY|NC|ND|OH|OK|"
    "OR|PA|RI|SC|SD|TN|TX|UT|VT|VA|WA|WV|WI|WY)");
const QString kUsZip = QStringLiteral(R"(\d{5}(?:-\d{4})?(?!\d))");
const QString kUkPostcode = QStringLiteral(R"([A-Z]{1,2}\d[A-Z\d]?\s?\d[A-Z]{2}\b)");
// A capitalised word of a place name ("Springfield", "O'Fallon", "St."). A
// full stop is taken only after the usual abbreviations, so a town at the end
// of a sentence does not take the sentence's full stop.
const QString kPlaceWord = QStringLiteral(R"((?:(?:St|Ste|Mt|Ft)\.|[\p{Lu}][\p{L}'’-]*))");

// "221B Baker Street", with an optional direction, unit, and town line that
// ends in a US state and ZIP code or a UK postcode.
QString englishStreet()
{
    const QString streetWords = QStringLiteral(
        "(?:Street|St|Avenue|Ave|Road|Rd|Boulevard|Blvd|Lane|Ln|Drive|Dr|Court|Ct|Place|Pl|Square|Sq|Terrace|Way|"
        "Parkway|Pkwy|Highway|Hwy|Close|Crescent|Circle|Loop|Row|Mews|Gardens)");
    const QString nameWord = QStringLiteral(R"([\p{Lu}\d][\p{L}\d'’.-]*)");
    return QStringLiteral(R"((?<![\p{L}\d.,-])\d{1,5}[A-Za-z]?(?:-\d{1,5})?\s+(?:)") + nameWord +
           QStringLiteral(R"(\s+){1,4})") + streetWords + QStringLiteral(R"(\b\.?)") +
           QStringLiteral(R"((?:\s+(?:NW|NE|SW|SE|N|S|E|W)\b\.?)?)") +
           QStringLiteral(R"((?:,?\s+(?:Apt|Apartment|Suite|Ste|Unit|Flat|Floor|Fl)\.?\s*#?\s*[A-Za-z0-9-]{1,6}\b|,?\s*#\s*[A-Za-z0-9-]{1,6}\b)?)") +
           QStringLiteral(R"((?:,?\s+)") + kPlaceWord + QStringLiteral(R"((?:\h+)") + kPlaceWord +
           QStringLiteral(R"(){0,2},?\s+(?:)") + kUsStates + QStringLiteral(R"(\s+)") + kUsZip + QLatin1Char('|') +
           kUkPostcode + QStringLiteral(R"())?)");
}

// A postcode and town after a continental street: "10115 Berlin",
// "D-10115 Berlin", "1012 NX Amsterdam".
QString continentalTownLine()
{
    return QStringLiteral(R"((?:(?:,\s*|\s+)(?:[A-Z]{1,2}-)?(?:\d{5}|\d{4}\s?[A-Z]{2})\s+)") + kPlaceWord +
           QStringLiteral(R"()?)");
}

// "Hauptstraße 5", "Berliner Straße 12a", "Kalverstraat 1".
QString germanicStreet()
{
    const QString joined = QStringLiteral(
        R"([\p{Lu}][\p{L}-]*?(?:straße|strasse|str\.|weg|gasse|platz|allee|damm|straat|laan|gracht|plein|steeg))");
    const QString separate = QStringLiteral(
        R"([\p{Lu}][\p{L}-]*\s+(?:Straße|Strasse|Str\.|Weg|Gasse|Allee))");
    return QStringLiteral(R"((?<![\p{L}\d])(?:)") + separate + QLatin1Char('|') + joined +
           QStringLiteral(R"()\s*\d{1,4}(?:\s?[a-z])?(?![\p{L}\d]))") + continentalTownLine();
}

// "12 rue de la Paix", "3bis, avenue Foch".
QString frenchStreet()
{
    const QString particles = QStringLiteral(R"((?:(?:de|du|des|la|le|les|l'|l’|d'|d’)\s*)*)");
    return QStringLiteral(R"((?<![\p{L}\d])\d{1,4}(?:\s?(?:bis|ter))?,?\s+)") +
           QStringLiteral(R"((?i:rue|avenue|av\.|boulevard|bd|place|chemin|allée|impasse|quai|cours|route)\s+)") +
           particles + kPlaceWord + QStringLiteral(R"((?:\s+)") + particles + kPlaceWord + QStringLiteral(R"(){0,3})") +
           continentalTownLine();
}

// "Calle Mayor 5", "Via Roma, 12", "Rua das Flores 7".
QString southernStreet()
{
    const QString particles = QStringLiteral(R"((?:(?:de|del|della|delle|di|da|do|dos|das|la|las|los)\s+)*)");
    return QStringLiteral(R"((?<![\p{L}\d])(?:Calle|Avenida|Avda\.|Plaza|Paseo|Via|Viale|Piazza|Corso|Rua|Praça)\s+)") +
           particles + kPlaceWord + QStringLiteral(R"((?:\s+)") + particles + kPlaceWord +
           QStringLiteral(R"(){0,3},?\s+(?:n\.?\s?º?\s*)?\d{1,4}[a-zA-Z]?(?![\p{L}\d]))") + continentalTownLine();
}

// "Cupertino, CA 95014" on its own.
QString usTownLine()
{
    return QStringLiteral(R"((?<![\p{L}\d])[\p{Lu}][\p{L}'’.-]*(?:\h+[\p{Lu}][\p{L}'’.-]*){0,2},\h+)") + kUsStates +
           QStringLiteral(R"(\h+)") + kUsZip;
}

bool holdsNumber(const QString &value)
{
    return !numberCharacters(value).isEmpty();
}

} // namespace

std::vector<Span> addressSpans(const QString &text)
{
    std::vector<Span> spans;
    for (const QString &form : {englishStreet(), germanicStreet(), frenchStreet(), southernStreet(), usTownLine()}) {
        for (Span &span : patternSpans(text, form, RangeUse::wholeMatch, Category::address, holdsNumber)) {
            // A town line is also found on its own; the whole address found
            // first stands for both.
            const bool inside = std::any_of(spans.begin(), spans.end(),
                                            [&span](const Span &taken) { return taken.intersects(span); });
            if (!inside)
                spans.push_back(std::move(span));
        }
    }
    return spans;
}

} // namespace Redactor
