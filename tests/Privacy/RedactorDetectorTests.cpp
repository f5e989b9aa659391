// The redactor's detectors one by one: the checks that refuse look-alikes,
// the phone-number library's spans, and the address and name finders.
#include "oru/Privacy/RedactorAddress.h"
#include "oru/Privacy/RedactorNames.h"
#include "oru/Privacy/RedactorPatterns.h"
#include "oru/Privacy/RedactorPhone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace RedactorDetectorTests {

namespace {

using Redactor::Category;
using Redactor::Span;

// The values of `spans`, in order, for comparing with a list of expected texts.
std::vector<std::string> values(const std::vector<Span> &spans)
{
    // Order and duplicates are kept, so the expected lists check both. UTF-8 strings also compare
    // directly with the literals in the tables.
    std::vector<std::string> found;
    for (const Span &span : spans)
        found.push_back(span.value.toStdString());
    return found;
}

// Whether every span's value is the text in its range.
void expectValuesMatchRanges(const QString &text, const std::vector<Span> &spans)
{
    // QString::mid counts UTF-16 units, so locations and lengths must use them too. This catches a
    // detector that trims its value but leaves the range untrimmed.
    for (const Span &span : spans)
        EXPECT_EQ(text.mid(span.location, span.length).toStdString(), span.value.toStdString());
}

TEST(RedactorDetectorTest, ChecksRefuseLookAlikes)
{
    // The three checks share one signature, which lets one table of function pointers run them
    // all.
    const auto ssn = Redactor::passesSsnCheck;
    const auto iban = Redactor::passesIbanCheck;
    const auto luhn = Redactor::passesLuhnCheck;
    // Some cases sit right at a limit: 899-99-9999 passes while 900-12-3456 does not. In the Luhn
    // sum for 4111 1111 1111 1111 every second digit from the right is doubled, giving 8 + 14 + 8
    // = 30, a multiple of 10; a final 2 makes it 31 and fails. Changing the last digit of an IBAN
    // likewise breaks its remainder by 97.
    const struct {
        bool (*check)(const QString &);
        const char *value;
        bool passes;
    } cases[] = {
        {ssn, "123-45-6789", true},
        {ssn, "123 45 6789", true},
        {ssn, "899-99-9999", true},
        {ssn, "000-12-3456", false},
        {ssn, "666-12-3456", false},
        {ssn, "900-12-3456", false},
        {ssn, "123-00-4567", false},
        {ssn, "123-45-0000", false},
        {ssn, "123-45-678", false},
        {ssn, "1234-56-7890", false},
        // Nine digits of another script are digits, but not readable as a US number.
        {ssn, "١٢٣-٤٥-٦٧٨٩", false},
        {iban, "DE89370400440532013000", true},
        {iban, "GB82WEST12345698765432", true},
        {iban, "FR1420041010050500013M02606", true},
        {iban, "DE89370400440532013001", false},
        {iban, "GB82WEST12345698765432XY", false},
        {iban, "DE8937040044", false},
        {iban, "DE89-3704-0044-0532-0130-00", false},
        {luhn, "4111 1111 1111 1111", true},
        {luhn, "4111-1111-1111-1111", true},
        {luhn, "378282246310005", true},
        {luhn, "6011111111111117", true},
        {luhn, "4111 1111 1111 1112", false},
        {luhn, "411111111111", false},
        {luhn, "41111111111111111111", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // The table holds digits beyond ASCII, so the values must be decoded as UTF-8.
        EXPECT_EQ(c.check(QString::fromUtf8(c.value)), c.passes);
    }
}

TEST(RedactorDetectorTest, PatternDetectorsTakeTheRangesTheyAreMeantTo)
{
    // Results need not follow the order of the text: in "acct. no. 99887766 and ABA 021000021" the
    // routing number is listed first. Nor does a detector have to remove repeats, as the SSN
    // matched both plain and by its label comes back twice. Callers must cope with both.
    const struct {
        const char *what;
        std::vector<Span> (*detector)(const QString &);
        const char *text;
        // An empty list means the text must be refused as a whole, not cut down to a part that
        // fits. "1.2.3.4.5" gives nothing at all, while the full stop after "1.2.3.4." merely ends
        // the sentence and is left out.
        std::vector<std::string> expected;
    } cases[] = {
        {"plain and labelled SSN find the same range", Redactor::ssnSpans, "SSN: 123-45-6789",
         {"123-45-6789", "123-45-6789"}},
        {"an SSN inside a longer dashed number", Redactor::ssnSpans, "ref 1-123-45-6789", {}},
        {"an IBAN with a code after it", Redactor::ibanSpans, "DE89 3704 0044 0532 0130 00 EUR",
         {"DE89 3704 0044 0532 0130 00"}},
        {"an IBAN with a code run into it", Redactor::ibanSpans, "DE89 3704 0044 0532 0130 00EUR", {}},
        {"a broken IBAN with a code after it", Redactor::ibanSpans, "DE89 3704 0044 0532 0130 01 EUR", {}},
        {"an IBAN before a word the pattern cannot take", Redactor::ibanSpans, "DE89 3704 0044 0532 0130 00 Bank",
         {"DE89 3704 0044 0532 0130 00"}},
        {"an IBAN with a lower-case word after it", Redactor::ibanSpans, "DE89 3704 0044 0532 0130 00 bank",
         {"DE89 3704 0044 0532 0130 00"}},
        {"a card run into a word", Redactor::cardSpans, "x4111111111111111", {}},
        {"two e-mails", Redactor::emailSpans, "to: jo.doe+tag@mail.example.org; cc ann@x.io",
         {"jo.doe+tag@mail.example.org", "ann@x.io"}},
        {"routing before account", Redactor::accountSpans, "acct. no. 99887766 and ABA 021000021",
         {"021000021", "99887766"}},
        {"an account number too short", Redactor::accountSpans, "account 12345", {}},
        {"licence followed by plate", Redactor::idSpans, "licence plate", {}},
        {"national id in lower case", Redactor::idSpans, "National ID: ab12345", {"ab12345"}},
        {"dotted phone run into more digits", Redactor::dottedPhoneSpans, "415.555.0132.9 and 415.555.0132",
         {"415.555.0132"}},
        {"IPv4 out of range", Redactor::ipSpans, "256.1.1.1 and 10.0.0.1", {"10.0.0.1"}},
        {"IPv4 run on into more digits", Redactor::ipSpans, "1.2.3.4.5, 1.2.3.45 and 1.2.3.4.", {"1.2.3.45", "1.2.3.4"}},
        {"IPv6 then IPv4", Redactor::ipSpans, "1.2.3.4 or 2001:db8:0:0:1:0:0:1", {"1.2.3.4", "2001:db8:0:0:1:0:0:1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString input = QString::fromUtf8(c.text);
        const auto spans = c.detector(input);
        EXPECT_EQ(values(spans), c.expected);
        // Matching texts alone would not show a shifted range, so the positions are checked as
        // well.
        expectValuesMatchRanges(input, spans);
    }
}

TEST(RedactorDetectorTest, AnEmailAfterALongRunWithoutDomainIsStillFound)
{
    // A run of local-part characters as long as a big excerpt, with an "@"
    // but no domain, must not end the search before the real address.
    const QString input = QString(300'000, u'a') + QStringLiteral("@! then bob@x.io");
    const auto spans = Redactor::emailSpans(input);
    // Fatal on a mismatch, because front() below needs a non-empty list.
    ASSERT_EQ(values(spans), std::vector<std::string>{"bob@x.io"});
    // The address starts after 300,000 letters and the eight characters of "@! then ", at 300,008.
    // A search restarted on a cut-off piece must still report places in the whole text.
    EXPECT_EQ(spans.front().location, input.indexOf(QStringLiteral("bob@")));
}

TEST(RedactorDetectorTest, APatternThatDoesNotCompileFindsNothing)
{
    const QString input = QStringLiteral("abc 123");
    // The parenthesis is never closed, so the pattern cannot compile. The result has to be empty
    // even though the text contains digits.
    EXPECT_TRUE(Redactor::patternSpans(input, QStringLiteral("(\\d"), Redactor::RangeUse::wholeMatch,
                                       Category::id)
                    .empty());
    // A pattern without a group asked for its first group falls back to the
    // whole match.
    const auto spans = Redactor::patternSpans(input, QStringLiteral("\\d+"), Redactor::RangeUse::firstGroup,
                                              Category::id);
    EXPECT_EQ(values(spans), std::vector<std::string>{"123"});
}

TEST(RedactorDetectorTest, PhoneNumbersMustNotRunIntoOtherDigits)
{
    // This character takes two UTF-16 units, which is why the number after it starts at 2 in the
    // last case. It does not count as a touching digit there.
    const QString mathOne = QString::fromUcs4(U"\U0001D7CF"); // a digit outside the basic plane
    // The range given is the candidate number, and the text on both sides of it decides. A digit
    // directly beside it touches, and so does one behind a single dash or space: "415-555-0132-77"
    // is refused for the 7 after the dash. In "a-415-555-0132" a letter stands behind the dash, so
    // the number is free.
    const struct {
        QString text;
        qsizetype location;
        qsizetype length;
        bool touches;
    } cases[] = {
        {QStringLiteral("x 415-555-0132 y"), 2, 12, false},
        {QStringLiteral("415-555-0132-77"), 0, 12, true},
        {QStringLiteral("415-555-0132 7"), 0, 12, true},
        {QStringLiteral("4155550132"), 1, 9, true},
        {QStringLiteral("1 415-555-0132"), 2, 12, true},
        {QStringLiteral("1-415-555-0132"), 2, 12, true},
        {QStringLiteral("a-415-555-0132"), 2, 12, false},
        {QStringLiteral(" 415-555-0132"), 1, 12, false},
        {mathOne + QStringLiteral("415-555-0132"), 2, 12, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Redactor::touchesOtherDigits(c.text, c.location, c.length), c.touches);
    }
}

TEST(RedactorDetectorTest, PhoneLibrarySpansKeepUtf16Places)
{
    // The region decides how a number without a country code is read: "030 1234567" is found for
    // DE and not for US, while "+1 415 555 0132" brings its own country. An extension belongs to
    // the span when it is accepted, as in "ext. 77"; the eight-digit one is left in the text and
    // the number before it is still taken.
    const struct {
        const char *what;
        const char *region;
        const char *text;
        std::vector<std::string> expected;
    } cases[] = {
        {"dashes, brackets and an international number", "US", "415-555-0132, (415) 555 0132, +1 415 555 0132",
         {"415-555-0132", "(415) 555 0132", "+1 415 555 0132"}},
        {"after emoji and Cyrillic", "US", "Звоните 👋🏽 (415) 555-0132", {"(415) 555-0132"}},
        {"a long extension stays, the number is taken", "US", "+44 20 7946 0958 x 12345678 or (415) 555-0132 ext. 77",
         {"+44 20 7946 0958", "(415) 555-0132 ext. 77"}},
        {"run into other digits through a dash", "US", "415-555-0132-7", {}},
        {"versions, dates and invoice numbers", "US", "build 192.168.1.20.5 on 2024-118 of 12/05/2024", {}},
        {"a national number of the region", "DE", "Ruf an: 030 1234567", {"030 1234567"}},
        {"the same digits read in another region", "US", "Ruf an: 030 1234567", {}},
        {"no number at all", "US", "nothing to see here", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString input = QString::fromUtf8(c.text);
        const auto spans = Redactor::libraryPhoneSpans(input, QString::fromLatin1(c.region));
        EXPECT_EQ(values(spans), c.expected);
        // Here the units matter most: behind the Cyrillic word and the emoji, the bracketed number
        // starts at UTF-16 unit 13 but at byte 24 of the UTF-8 text. A byte offset passed through
        // unconverted would fail this check.
        expectValuesMatchRanges(input, spans);
    }
}

TEST(RedactorDetectorTest, LongTextsFindPhoneNumbersAsShortOnesDo)
{
    // Long texts are read in stretches of a few thousand units; a number must
    // be found, or refused, the same wherever those stretches end.
    const char *const snippets[] = {" (415) 555-0132 ", "abc415-555-0132 ", " 415-555-0132-77 ", " 😀+1 415 555 0132 "};
    const QString filler = QStringLiteral("lorem ipsum dolor ");
    for (const char *snippet : snippets) {
        const QString piece = QString::fromUtf8(snippet);
        // The result for the snippet by itself is the reference, including when that result is
        // empty.
        const auto alone = Redactor::libraryPhoneSpans(piece, QStringLiteral("US"));
        // Steps of 3 from 4050 to 4110 give 21 positions, which slide the snippet along so that a
        // stretch may end before, inside or after the number.
        for (qsizetype before = 4050; before <= 4110; before += 3) {
            SCOPED_TRACE(std::string(snippet) + " after " + std::to_string(before));
            // The filler is 18 units long, so 300 copies give 5400 and first(before) stays in
            // range up to 4110. The copies behind the snippet keep it away from the end of the
            // text.
            const QString input = filler.repeated(300).first(before) + piece + filler.repeated(20);
            const auto spans = Redactor::libraryPhoneSpans(input, QStringLiteral("US"));
            // Fatal on a mismatch, because the loop below indexes both lists with the same i.
            ASSERT_EQ(values(spans), values(alone));
            for (size_t i = 0; i < spans.size(); ++i)
                EXPECT_EQ(spans[i].location, alone[i].location + before);
        }
    }
}

TEST(RedactorDetectorTest, UnknownPhoneRegionsFallBack)
{
    // Lower case is accepted and raised, so "de" becomes "DE". A code the library does not know,
    // an empty text or a country's name gives "US" instead of an error.
    const struct {
        const char *region;
        const char *expected;
    } cases[] = {{"de", "DE"}, {"GB", "GB"}, {"XX", "US"}, {"", "US"}, {"Deutschland", "US"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.region);
        EXPECT_EQ(Redactor::supportedPhoneRegion(QString::fromUtf8(c.region)).toStdString(), c.expected);
    }
    // The system's region must already be a supported one, so passing it through again changes
    // nothing.
    EXPECT_EQ(Redactor::supportedPhoneRegion(Redactor::systemPhoneRegion()), Redactor::systemPhoneRegion());
}

TEST(RedactorDetectorTest, AddressesInTheirCommonForms)
{
    // The house number may stand before the street name or after it, and a town with state and
    // postcode counts without a street. A line break may separate street and town and then belongs
    // to the span, while the full stop closing a sentence does not.
    const struct {
        const char *text;
        // The empty lists show that one sign is not enough: "Baker Street" has no number, and "3
        // Apple Watches" has a number but no street word.
        std::vector<std::string> expected;
    } cases[] = {
        {"Ship to 221B Baker Street, London NW1 6XE today", {"221B Baker Street, London NW1 6XE"}},
        {"at 1600 Pennsylvania Avenue NW, Washington, DC 20500.", {"1600 Pennsylvania Avenue NW, Washington, DC 20500"}},
        {"12 Main St., Apt 4B", {"12 Main St., Apt 4B"}},
        {"Send it to 350 Fifth Avenue\nNew York, NY 10118", {"350 Fifth Avenue\nNew York, NY 10118"}},
        {"Wir wohnen in der Hauptstraße 5, 10115 Berlin.", {"Hauptstraße 5, 10115 Berlin"}},
        {"Berliner Straße 12a ist zu", {"Berliner Straße 12a"}},
        {"Kalverstraat 1, 1012 NX Amsterdam", {"Kalverstraat 1, 1012 NX Amsterdam"}},
        {"au 12 rue de la Paix, 75002 Paris", {"12 rue de la Paix, 75002 Paris"}},
        {"en Calle Mayor 5", {"Calle Mayor 5"}},
        {"in Via Roma, 12", {"Via Roma, 12"}},
        {"from Cupertino, CA 95014 with love", {"Cupertino, CA 95014"}},
        {"St. Louis, MO 63101", {"St. Louis, MO 63101"}},
        // The town line of this address overlaps the e-mail before it, which
        // the e-mail detector takes first.
        {"Reach bob@Cupertino.com, CA 95014", {"Cupertino.com, CA 95014"}},
        // Numbers beside capitalised words that are no street.
        {"Chapter 12 Section 4 and the Top 10 Tips", {}},
        {"Room 101, Floor 3", {}},
        {"In 2024 Paris hosted the games", {}},
        {"We sold 3 Apple Watches", {}},
        {"Baker Street is long", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const QString input = QString::fromUtf8(c.text);
        const auto spans = Redactor::addressSpans(input);
        EXPECT_EQ(values(spans), c.expected);
        expectValuesMatchRanges(input, spans);
        for (const Span &span : spans)
            EXPECT_EQ(span.category, Category::address);
    }
}

TEST(RedactorDetectorTest, NamesFromGivenNamesTitlesAndContacts)
{
    // A title yields the surname without the title itself, so "Mrs Kowalczyk" gives "Kowalczyk". A
    // line break or comma ends a name: "Anna\nSchmidt" gives just "Anna". Given names that are
    // also ordinary words need a surname behind them, so "Jan Kowalski" is taken and "Jan 2024" is
    // not.
    const struct {
        const char *text;
        // A contact's full name also makes its parts known: with "Quillon Varga" as a contact,
        // "Varga" alone is found. An empty text means no contacts.
        const char *contact;
        std::vector<std::string> expected;
    } cases[] = {
        {"Ada Lovelace and Olivia wrote", "", {"Ada Lovelace", "Olivia"}},
        {"Ludwig und Anna van der Berg", "", {"Anna van der Berg"}},
        {"Mrs Kowalczyk and Dr. Okafor replied", "", {"Kowalczyk", "Okafor"}},
        {"Will Smith came; will you?", "", {"Will Smith"}},
        {"Will you come? May I?", "", {}},
        {"Anna\nSchmidt", "", {"Anna"}},
        {"Olivia, Schmidt", "", {"Olivia"}},
        {"José García y Łukasz Nowak", "", {"José García", "Łukasz Nowak"}},
        {"Мария Иванова пришла", "", {"Мария Иванова"}},
        {"Olivia Monday", "", {"Olivia"}},
        // Given names that are also months, pronouns and places.
        {"Jan 2024: Ella dijo que Christian values matter in Austin", "", {}},
        {"Jan Kowalski and Ella Fitzgerald", "", {"Jan Kowalski", "Ella Fitzgerald"}},
        {"olivia chen", "", {}},
        {"The Apple Store opens Monday in Paris", "", {}},
        {"我和王伟见面", "", {}},
        {"Met Varga at noon", "Quillon Varga", {"Varga"}},
        {"Met Quillon Varga at noon", "Quillon Varga", {"Quillon Varga"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const QString input = QString::fromUtf8(c.text);
        QStringList contacts;
        // Tests the first character, so an empty text leaves the list empty instead of adding a
        // contact with an empty name.
        if (*c.contact)
            contacts << QString::fromUtf8(c.contact);
        const auto spans = Redactor::nameSpans(input, contacts);
        EXPECT_EQ(values(spans), c.expected);
        expectValuesMatchRanges(input, spans);
        for (const Span &span : spans) {
            // Required of each span whatever the table expects: a lone letter is never a name, and
            // a name starts with a capital, in keeping with "olivia chen" finding nothing.
            EXPECT_GT(span.length, 1);
            EXPECT_TRUE(span.value.at(0).isUpper());
        }
    }
}

} // namespace

}  // namespace RedactorDetectorTests
