// Redaction of whole texts: which values become which placeholders, how the
// ledger numbers them across texts, and how the summary speaks of them.
#include "oru/Privacy/Redactor.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace RedactorTests {

namespace {

using Redactor::Category;
using Redactor::Counts;

// Phone numbers are read as written in the US in these tests, whatever
// country the machine running them is set to.
Redactor::Options usOptions()
{
    Redactor::Options options;
    options.phoneRegion = QStringLiteral("US");
    return options;
}

std::string text(const QString &value)
{
    return value.toStdString();
}

// `counts` holds occurrences per category, not distinct values: one phone number written two ways
// gives {phone, 2} although both become [PHONE-1]. The map is compared whole, so a category that
// turns up unexpectedly fails the case as well.
struct RedactCase {
    const char *what;
    const char *input;
    const char *expected;
    Counts counts;
};

TEST(RedactorTest, EachKindOfValueBecomesItsPlaceholder)
{
    // Some cases pin where a value ends. The IBAN stops before the separate XY, the IPv4 address
    // leaves the full stop of its sentence, and labels such as `SSN:` and `Dr.` stay readable.
    // Routing and account numbers share one category and therefore one numbering, giving
    // [ACCOUNT-1] and [ACCOUNT-2].
    const RedactCase cases[] = {
        {"a name, a dotted phone number and an e-mail", "Ada Lovelace called 415.555.0132 and wrote ada@example.com",
         "[NAME-1] called [PHONE-1] and wrote [EMAIL-1]",
         {{Category::name, 1}, {Category::phone, 1}, {Category::email, 1}}},
        {"one phone number written two ways", "Call 415-555-0132 or (415) 555 0132.", "Call [PHONE-1] or [PHONE-1].",
         {{Category::phone, 2}}},
        {"a labelled SSN is hidden once", "SSN: 123-45-6789", "SSN: [SSN-1]", {{Category::ssn, 1}}},
        {"an SSN without label", "her number is 123 45 6789.", "her number is [SSN-1].", {{Category::ssn, 1}}},
        {"a card number in four groups", "card 4111 1111 1111 1111 expires", "card [CARD-1] expires",
         {{Category::card, 1}}},
        {"an IBAN in groups of four", "pay DE89 3704 0044 0532 0130 00 now", "pay [IBAN-1] now", {{Category::iban, 1}}},
        {"an IBAN followed by a code", "GB82 WEST 1234 5698 7654 32 XY", "[IBAN-1] XY", {{Category::iban, 1}}},
        {"routing and account numbers", "Account number: 123456789, routing # 021000021",
         "Account number: [ACCOUNT-1], routing # [ACCOUNT-2]", {{Category::account, 2}}},
        {"a passport number keeps its label", "passport no. X1234567 issued", "passport no. [ID-1] issued",
         {{Category::id, 1}}},
        {"a lower-case licence number", "Driver's license: d12345678", "Driver's license: [ID-1]", {{Category::id, 1}}},
        {"an IPv4 address", "Server at 192.168.1.20 is up", "Server at [IP-1] is up", {{Category::ip, 1}}},
        {"an IPv4 address ending a sentence", "It shipped on 10.0.0.5. Then", "It shipped on [IP-1]. Then",
         {{Category::ip, 1}}},
        {"an IPv6 address", "from fe80:0:0:0:202:b3ff:fe1e:8329 today", "from [IP-1] today", {{Category::ip, 1}}},
        {"a postal address", "Ship it to 221B Baker Street, London NW1 6XE today", "Ship it to [ADDRESS-1] today",
         {{Category::address, 1}}},
        {"an e-mail inside an address wins over the address", "Reach bob@Cupertino.com, CA 95014",
         "Reach [EMAIL-1], CA 95014", {{Category::email, 1}}},
        {"a title marks a surname", "Ask Dr. Okonkwo first", "Ask Dr. [NAME-1] first", {{Category::name, 1}}},
        {"names in Cyrillic", "Привет, Иван Петров!", "Привет, [NAME-1]!", {{Category::name, 1}}},
        {"values beside emoji keep their places", "🎉🎉 ada@example.com 👍", "🎉🎉 [EMAIL-1] 👍", {{Category::email, 1}}},
        {"a phone number after non-Latin text and emoji", "Позвоните 😀 (415) 555-0132 сегодня",
         "Позвоните 😀 [PHONE-1] сегодня", {{Category::phone, 1}}},
        {"a phone number with a long extension", "+44 20 7946 0958 x 12345678", "[PHONE-1] x 12345678",
         {{Category::phone, 1}}},
        {"two e-mails and a repeated one", "a@x.io, b@x.io, A@X.IO", "[EMAIL-1], [EMAIL-2], [EMAIL-1]",
         {{Category::email, 3}}},
    };
    for (const RedactCase &c : cases) {
        SCOPED_TRACE(c.what);
        Redactor::Ledger ledger;
        // The inputs are UTF-8 bytes and must be decoded as such. An emoji takes four bytes there
        // but two units in a QString, so the emoji cases expose positions counted in the wrong
        // unit.
        const auto result = Redactor::redact(QString::fromUtf8(c.input), ledger, usOptions());
        EXPECT_EQ(text(result.text), c.expected);
        EXPECT_EQ(result.counts, c.counts);
    }
}

TEST(RedactorTest, LookAlikesAndPlainTextStayAsTheyAre)
{
    // Several of these come close to a real value but break one of its rules. The SSN look-alikes
    // use area 000, 666 or 900, group 00 or serial 0000; the card number gives a Luhn sum of 31,
    // where 30 would pass; the version has five dotted parts instead of four.
    const char *const cases[] = {
        "The meeting moved to the third floor. Bring 3 copies of chapter 12.",
        "Встреча в пятницу 🎉 — 会议在星期五。",
        "000-12-3456, 666-12-3456, 900-12-3456, 123-00-4567, 123-45-0000",
        "order 4111 1111 1111 1112 shipped",
        "licence plate missing",
        "version 192.168.1.20.5 shipped",
        "Will you come? May be.",
        "The Monday Report",
        "",
    };
    for (const char *input : cases) {
        SCOPED_TRACE(input);
        Redactor::Ledger ledger;
        // Two new ledgers differ in `generation`, so the expected value can't be a constant; this
        // copy keeps the one from before the call.
        const auto before = ledger;
        const auto result = Redactor::redact(QString::fromUtf8(input), ledger, usOptions());
        EXPECT_EQ(text(result.text), input);
        EXPECT_TRUE(result.counts.empty());
        // `version` goes up by one for a newly numbered value, so a text with nothing to hide has
        // to leave it at 0 and assign nothing.
        EXPECT_EQ(ledger.version, 0);
        EXPECT_TRUE(ledger.assigned.empty());
        EXPECT_EQ(ledger.generation, before.generation);
    }
}

TEST(RedactorTest, BrokenChecksLeaveValuesToLaterDetectors)
{
    // `refused` names the category whose check fails. The full output is left open because another
    // detector may still claim some of the same digits, and that is allowed here.
    const struct {
        const char *what;
        const char *input;
        Category refused;
    } cases[] = {
        {"an IBAN with one digit changed", "pay DE89 3704 0044 0532 0130 01 now", Category::iban},
        {"an IBAN run together with a code", "GB82 WEST 1234 5698 7654 32XY", Category::iban},
        {"a card number with its last digit changed", "card 4111 1111 1111 1112 expires", Category::card},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Redactor::Ledger ledger;
        const auto result = Redactor::redact(QString::fromUtf8(c.input), ledger, usOptions());
        EXPECT_EQ(result.counts.count(c.refused), 0u);
        EXPECT_FALSE(result.text.contains(QLatin1Char('[') + Redactor::toRaw(c.refused) + QLatin1Char('-')));
    }
}

TEST(RedactorTest, OneLedgerNumbersValuesAcrossTexts)
{
    Redactor::Ledger ledger;
    const auto first = Redactor::redact(QStringLiteral("Ada Lovelace met Grace Hopper at ada@example.com"), ledger,
                                        usOptions());
    EXPECT_EQ(text(first.text), "[NAME-1] met [NAME-2] at [EMAIL-1]");
    EXPECT_EQ(ledger.version, 3);

    const auto second = Redactor::redact(QStringLiteral("ADA LOVELACE, then Olivia Chen; grace hopper stayed."), ledger,
                                         usOptions());
    // A name already met keeps its number in any letter case at the start;
    // the new one takes the next free number of its category.
    EXPECT_EQ(text(second.text), "[NAME-1], then [NAME-3]; grace hopper stayed.");
    // Two names were replaced but one was new, so the count is 2 while `version` moves from 3 to
    // 4. The lower-case `grace hopper` stays although its key is in the ledger: the ledger numbers
    // what the detectors find and doesn't itself mark text for hiding.
    EXPECT_EQ(second.counts, (Counts{{Category::name, 2}}));
    EXPECT_EQ(ledger.version, 4);
    EXPECT_EQ(ledger.assigned.at(Category::name).size(), 3u);
    // Keys of names are upper-cased with the space taken out, and the mapped value is the number
    // printed in the placeholder.
    EXPECT_EQ(ledger.assigned.at(Category::name).at(QStringLiteral("OLIVIACHEN")), 3);
    EXPECT_EQ(ledger.assigned.at(Category::email).size(), 1u);

    const auto third = Redactor::redact(QStringLiteral("write to zoe@example.com"), ledger, usOptions());
    EXPECT_EQ(text(third.text), "write to [EMAIL-2]");
    EXPECT_EQ(ledger.version, 5);
}

TEST(RedactorTest, SeparateLedgersNumberOnTheirOwn)
{
    Redactor::Ledger one;
    Redactor::Ledger other;
    EXPECT_NE(one.generation, other.generation);
    Redactor::redact(QStringLiteral("a@x.io b@x.io"), one, usOptions());
    const auto result = Redactor::redact(QStringLiteral("b@x.io"), other, usOptions());
    EXPECT_EQ(text(result.text), "[EMAIL-1]");
    EXPECT_EQ(one.version, 2);
    EXPECT_EQ(other.version, 1);
}

TEST(RedactorTest, TheSameValueCountsEachTimeButIsNumberedOnce)
{
    Redactor::Ledger ledger;
    const auto result = Redactor::redact(
        QStringLiteral("SSN 123-45-6789; again 123 45 6789; card 4111-1111-1111-1111 and 4111111111111111"), ledger,
        usOptions());
    EXPECT_EQ(text(result.text), "SSN [SSN-1]; again [SSN-1]; card [CARD-1] and [CARD-1]");
    EXPECT_EQ(result.counts, (Counts{{Category::ssn, 2}, {Category::card, 2}}));
    EXPECT_EQ(ledger.version, 2);
}

TEST(RedactorTest, ContactsMarkNamesTheBundledListDoesNotKnow)
{
    Redactor::Options options = usOptions();
    const QString input = QStringLiteral("Lunch with Quillon Varga and Sarah.");
    Redactor::Ledger without;
    EXPECT_EQ(text(Redactor::redact(input, without, options).text), "Lunch with Quillon Varga and [NAME-1].");

    options.knownNames = {QStringLiteral("Quillon Varga")};
    // A second ledger is needed because the first has already given Sarah number 1. Numbers follow
    // the order in the text, so the contact, which comes first, takes [NAME-1] and Sarah moves to
    // [NAME-2].
    Redactor::Ledger with;
    EXPECT_EQ(text(Redactor::redact(input, with, options).text), "Lunch with [NAME-1] and [NAME-2].");
}

TEST(RedactorTest, LongTextsAreRedactedWhole)
{
    // A few hundred kilobytes of mixed prose, repeated values and values that
    // must stay, as a long excerpt of a linked folder would be.
    const QString paragraph = QStringLiteral(
        "Notes from Monday: Ada Lovelace (ada@example.com, 415-555-0132) asked about invoice 2024-118. "
        "Десять страниц 📄 остались; the lab server 10.0.0.7 runs build 1.2.3. ");
    QString input;
    constexpr int kRepeats = 2000;
    for (int i = 0; i < kRepeats; ++i)
        input += paragraph;
    // One paragraph is 164 UTF-16 units, the emoji counting as two, so 2000 repeats give 328,000.
    // The check stops the test if a shortened paragraph no longer makes a long text.
    ASSERT_GT(input.size(), 300'000);

    Redactor::Ledger ledger;
    const auto result = Redactor::redact(input, ledger, usOptions());
    // Repeating one expected paragraph works because the values are the same throughout: the first
    // paragraph assigns number 1 in four categories and the later ones reuse it. The invoice
    // number and the three-part build number must survive.
    const QString expectedParagraph = QStringLiteral(
        "Notes from Monday: [NAME-1] ([EMAIL-1], [PHONE-1]) asked about invoice 2024-118. "
        "Десять страниц 📄 остались; the lab server [IP-1] runs build 1.2.3. ");
    EXPECT_EQ(result.text, expectedParagraph.repeated(kRepeats));
    EXPECT_EQ(result.counts, (Counts{{Category::name, kRepeats},
                                     {Category::email, kRepeats},
                                     {Category::phone, kRepeats},
                                     {Category::ip, kRepeats}}));
    EXPECT_EQ(ledger.version, 4);
}

TEST(RedactorTest, ThreadsRedactAtOnceWithTheirOwnLedgers)
{
    const QString input = QStringLiteral(
        "Olivia Chen (olivia@example.com, 415-555-0132) lives at 12 Main Street; SSN 123-45-6789, IP 10.1.2.3 at home.");
    Redactor::Ledger alone;
    const auto expected = Redactor::redact(input, alone, usOptions());
    // Name, e-mail, phone, address, SSN and IP must all be found. Without this check, a redactor
    // that found nothing would agree with itself in the threads and the test would pass.
    ASSERT_EQ(expected.counts.size(), 6u);

    constexpr int kThreads = 6;
    // The vector gets its full size before a thread starts and is not resized afterwards. A thread
    // writes to its own element `i` alone, so the writes need no lock, and the joins below come
    // before the results are read.
    std::vector<Redactor::Result> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&results, &input, i] {
            // The ledger lives through five rounds, so from the second round on the values are
            // already known and must get the same placeholders again. The last round's result is
            // the one that remains.
            Redactor::Ledger ledger;
            for (int round = 0; round < 5; ++round)
                results[static_cast<size_t>(i)] = Redactor::redact(input, ledger, usOptions());
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const auto &result : results) {
        EXPECT_EQ(result.text, expected.text);
        EXPECT_EQ(result.counts, expected.counts);
    }
}

TEST(RedactorTest, SummaryFollowsTheCategoryOrder)
{
    // The counts are listed out of display order in places, such as email before name, yet the
    // summary keeps its own order. A category with count 0 is left out like an absent one, and the
    // plural form starts at 2.
    const struct {
        Counts counts;
        const char *expected;
    } cases[] = {
        {{}, ""},
        {{{Category::phone, 0}}, ""},
        {{{Category::email, 1}, {Category::name, 1}, {Category::phone, 1}}, "1 name · 1 email · 1 phone number"},
        {{{Category::address, 1}, {Category::ip, 2}, {Category::name, 3}}, "3 names · 2 IP addresses · 1 address"},
        {{{Category::ssn, 1}, {Category::card, 1}, {Category::iban, 1}, {Category::account, 1}, {Category::id, 1}},
         "1 SSN · 1 card number · 1 IBAN · 1 account number · 1 ID number"},
        {{{Category::ssn, 2}, {Category::card, 2}, {Category::iban, 2}, {Category::account, 2}, {Category::id, 2}},
         "2 SSNs · 2 card numbers · 2 IBANs · 2 account numbers · 2 ID numbers"},
        {{{Category::email, 12}, {Category::phone, 2}, {Category::ip, 1}, {Category::address, 20}},
         "12 emails · 2 phone numbers · 1 IP address · 20 addresses"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(text(Redactor::describeCounts(c.counts)), c.expected);
    }
}

TEST(RedactorTest, CategoriesComeBackFromTheirRawTextOnly)
{
    // Parsing is exact, with no trimming or change of case: the lower-case form or one with a
    // trailing space gives nullopt, as does an empty text, instead of a default category.
    for (Category category : Redactor::kAllCategories) {
        const QString raw = Redactor::toRaw(category);
        EXPECT_EQ(raw, raw.toUpper());
        EXPECT_EQ(Redactor::fromRaw(raw), category);
        EXPECT_EQ(Redactor::fromRaw(raw.toLower()), std::nullopt);
        EXPECT_EQ(Redactor::fromRaw(raw + QLatin1Char(' ')), std::nullopt);
    }
    EXPECT_EQ(Redactor::fromRaw(QString()), std::nullopt);
    EXPECT_EQ(Redactor::placeholder(Category::phone, 12), QStringLiteral("[PHONE-12]"));
}

TEST(RedactorTest, RangesThatOnlyTouchDoNotOverlap)
{
    // A span covers `location` up to but not including `location + length`. {0, 5} ends at 5,
    // where {5, 3} starts, so they share nothing; {0, 5} and {4, 3} share position 4. The touching
    // pair appears in both orders because the answer must not depend on which span is asked.
    const struct {
        qsizetype location, length, otherLocation, otherLength;
        bool intersects;
    } cases[] = {
        {0, 5, 5, 3, false}, {5, 3, 0, 5, false}, {0, 5, 4, 3, true},
        {3, 2, 0, 10, true}, {0, 10, 3, 2, true}, {2, 2, 2, 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.location) + "+" + std::to_string(c.length) + " / " +
                     std::to_string(c.otherLocation) + "+" + std::to_string(c.otherLength));
        const Redactor::Span span{c.location, c.length, Category::ip, {}};
        const Redactor::Span other{c.otherLocation, c.otherLength, Category::name, {}};
        EXPECT_EQ(span.intersects(other), c.intersects);
    }
    // An address and a name written without a space between them are both
    // hidden.
    Redactor::Ledger ledger;
    // The address fills positions 0 to 7 and the name begins at 8. If touching counted as overlap,
    // one of the two could lose its placeholder.
    EXPECT_EQ(text(Redactor::redact(QStringLiteral("10.0.0.1Olivia"), ledger, usOptions()).text), "[IP-1][NAME-1]");
}

TEST(RedactorTest, LedgerKeysJoinOneValueWrittenDifferently)
{
    // Values with equal keys share one number in a ledger. Phone and card keys ignore punctuation,
    // and name keys ignore case and spacing, so `ADA  lovelace` with two spaces joins `Ada
    // Lovelace`.
    const struct {
        Category category;
        const char *one;
        const char *other;
        bool same;
    } cases[] = {
        {Category::phone, "(415) 555-0132", "415.555.0132", true},
        {Category::phone, "415-555-0132", "415-555-0133", false},
        {Category::card, "4111 1111 1111 1111", "4111-1111-1111-1111", true},
        {Category::name, "Ada Lovelace", "ADA  lovelace", true},
        {Category::name, "Ada Lovelace", "Ada Byron", false},
        {Category::iban, "DE89 3704 0044 0532 0130 00", "DE89370400440532013000", true},
        {Category::email, "Ada@Example.com", "ada@example.com", true},
        // Only number keys drop letters; an ID keeps them.
        {Category::id, "X1234567", "Y1234567", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.one) + " / " + c.other);
        const QString one = Redactor::ledgerKey(c.category, QString::fromUtf8(c.one));
        const QString other = Redactor::ledgerKey(c.category, QString::fromUtf8(c.other));
        EXPECT_EQ(one == other, c.same);
    }
}

} // namespace

}  // namespace RedactorTests
