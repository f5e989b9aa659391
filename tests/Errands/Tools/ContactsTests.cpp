// contacts_search over contacts kept in memory: how a query finds a contact
// (folded text, phone digits), what the model receives, the question and
// the refusal remembered for the errand, and a failing address book.
#include "oru/Errands/Tools/Contacts/TaskContacts.h"

#include "oru/Platform/UserDefaults.h"
#include "tests/support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ContactsTests {

using OruTest::errorAs;
using OruTest::failureOf;
using OruTest::run;

namespace {

// Organisation stays absent unless given, which is not the same as empty; the phone and email
// lists start out empty.
TaskContact contact(const QString &name, std::optional<QString> organization = std::nullopt, QStringList phones = {},
                    QStringList emails = {})
{
    return TaskContact{.name = name, .organization = std::move(organization), .phones = std::move(phones),
                       .emails = std::move(emails)};
}

TEST(ContactsMatching, FoldedTextFindsCaseDiacriticsAndWidthAlike)
{
    // The spaces and the newline round the query occur in none of the contacts, so any match shows
    // that the query is trimmed first.
    const TaskContactMatching ann(QStringLiteral("  ann\n"));
    // The query may stand anywhere in a word, as in JOANNE, and it is looked for in the name, the
    // organisation and the email addresses. The last contact has it in none of its fields.
    const struct
    {
        TaskContact contact;
        bool found;
    } cases[] = {
        {contact(QStringLiteral("Ann Berg")), true},
        {contact(QStringLiteral("JOANNE")), true},
        {contact(QStringLiteral("Änn Ås")), true},
        {contact(QStringLiteral("\uff21\uff4e\uff4e")), true}, // full-width
        {contact(QStringLiteral("Bo"), QStringLiteral("Annex AS")), true},
        {contact(QStringLiteral("Bo"), std::nullopt, {}, {QStringLiteral("x@ANN.example")}), true},
        {contact(QStringLiteral("Bo"), QStringLiteral("Berg"), {QStringLiteral("+47 266")}), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ann.matches(c.contact), c.found) << qPrintable(c.contact.name);
}

TEST(ContactsMatching, PhoneQueriesMatchTheDigitsInOrder)
{
    // The name shares nothing with the queries, so a hit can only come from the phone number,
    // whose digits are 5551234567.
    const TaskContact stored = contact(QStringLiteral("Zed"), std::nullopt, {QStringLiteral("555-123-4567")});
    // The query is reduced to its digits and sought as one run: "123-45" becomes 12345, which
    // stands inside 5551234567, while "+1 (555) 123" becomes 1555123, which does not. Three digits
    // are the fewest that count.
    const struct
    {
        const char *query;
        bool found;
    } cases[] = {
        {"(555) 123", true},     // six digits, together, among the ten
        {"+1 (555) 123", false}, // begins with a country code the number lacks
        {"55", false},           // two digits are no phone query
        {"555", true},
        {"Ann 555", false},      // letters make it a text query
        {"4567", true},
        {"123-45", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TaskContactMatching(QString::fromUtf8(c.query)).matches(stored), c.found) << c.query;
    EXPECT_EQ(TaskContactMatching(QStringLiteral(" +1 (555) 123 ")).phoneDigits(), QStringLiteral("1555123"));
    // One letter is enough to leave the phone digits empty, even with five digits beside it.
    EXPECT_TRUE(TaskContactMatching(QStringLiteral("ab12345")).phoneDigits().isEmpty());
}

TEST(ContactsResult, ContactsBecomeObjectsWithoutEmptyNamesOrAbsentOrganisations)
{
    const QList<TaskContact> contacts{
        contact(QStringLiteral("Ann \"A\" Berg"), QStringLiteral("Oru"), {QStringLiteral("+47 1")},
                {QStringLiteral("ann@x.example"), QStringLiteral("a@y.example")}),
        contact(QStringLiteral("Acme"), QStringLiteral("Acme")),
        contact(QString()),
    };
    // Compared as text, so the order of the keys counts too. An empty name and an absent
    // organisation leave their keys out, whereas empty phone and email lists are written as [].
    EXPECT_EQ(TaskContactsTools::resultJSON(contacts),
              QStringLiteral(R"([{"name":"Ann \"A\" Berg","organization":"Oru","phones":["+47 1"],)"
                             R"("emails":["ann@x.example","a@y.example"]},{"name":"Acme","organization":"Acme",)"
                             R"("phones":[],"emails":[]},{"phones":[],"emails":[]}])"));
    EXPECT_EQ(TaskContactsTools::resultJSON({}), QStringLiteral("[]"));
    // Only 1 takes the singular; zero is plural.
    EXPECT_EQ(TaskContactsTools::sentLine(0), QStringLiteral("Sent: 0 contacts"));
    EXPECT_EQ(TaskContactsTools::sentLine(1), QStringLiteral("Sent: 1 contact"));
    EXPECT_EQ(TaskContactsTools::sentLine(3), QStringLiteral("Sent: 3 contacts"));
}

// The people the person has allowed O.ru to look up.
class ContactsTool : public ::testing::Test
{
protected:
    // Has to run before search(), since tool is empty until then. It replaces consent, source and
    // tool but keeps defaults and denials, which carry what the person has answered so far.
    void makeSource(QList<TaskContact> contacts, TaskDeviceConsent::Ask ask = {})
    {
        consent = std::make_shared<TaskDeviceConsent>(TaskContactsConsent::states(), &defaults, std::move(ask));
        source = std::make_shared<TaskContactsMemory>(std::move(contacts), consent);
        tool = makeContactsTools(TaskContactsTools{.contacts = source, .denials = denials})
                   .value(QStringLiteral("contacts_search"));
    }
    // Goes straight to the run and skips validate, so a test can also see what the run does with
    // arguments that validation would have refused.
    QCoro::Task<TaskToolOutcome> search(const char *json)
    {
        return tool.stream(TaskArguments::parse(QString::fromUtf8(json)), TaskToolLive::quiet());
    }

    // Declared before consent, which is given its address, and therefore destroyed after the
    // fixture's own hold on consent is released.
    MemoryUserDefaults defaults;
    std::shared_ptr<TaskDeviceConsent> consent;
    std::shared_ptr<TaskContactsMemory> source;
    std::shared_ptr<TaskDeviceDenials> denials = std::make_shared<TaskDeviceDenials>();
    TaskTool tool;
};

TEST_F(ContactsTool, SendsTheFirstTenMatchesInTheBooksOrder)
{
    QList<TaskContact> book;
    for (int i = 0; i < 11; ++i)
        book << contact(QStringLiteral("Ann %1").arg(i));
    // Bo lands between Ann 2 and Ann 3, so the first ten matches are spread over eleven entries.
    // Limiting before filtering would give nine contacts, not ten.
    book.insert(3, contact(QStringLiteral("Bo")));
    makeSource(book);
    // Set after the source was made and still effective, so the consent has to look up the stored
    // answer when it is used and not keep one from its construction.
    defaults.set(QStringLiteral("oru-contacts-access"), QStringLiteral("authorized"));
    const TaskToolOutcome outcome = run(search(R"({"query": "ann"})"));
    EXPECT_EQ(outcome.content.count(QStringLiteral("\"name\"")), 10);
    EXPECT_TRUE(outcome.content.startsWith(QStringLiteral(R"([{"name":"Ann 0",)")));
    EXPECT_TRUE(outcome.content.contains(QStringLiteral("Ann 9")));
    EXPECT_FALSE(outcome.content.contains(QStringLiteral("Ann 10")));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: 10 contacts"));
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);

    // Finding nobody is an ordinary result with a count of zero, not an error.
    EXPECT_EQ(run(search(R"({"query": "nobody"})")).sent, QStringLiteral("Sent: 0 contacts"));
}

TEST_F(ContactsTool, ABlankQueryIsRefusedBeforeAnythingIsAsked)
{
    makeSource({});
    // Blank, absent and of the wrong type all lead to the same refusal.
    for (const char *json : {R"({"query": "   "})", R"({})", R"({"query": 5})"}) {
        try {
            tool.validate(TaskArguments::parse(QString::fromUtf8(json)));
            ADD_FAILURE() << json;
        } catch (const TaskToolRefusal &refused) {
            EXPECT_EQ(refused.content(),
                      QStringLiteral(R"({"refused": true, "reason": "query must have at least one character"})"));
        }
    }
    // Reached without validation, the run says what is missing.
    defaults.set(QStringLiteral("oru-contacts-access"), QStringLiteral("authorized"));
    // Access is granted first, so a missing permission cannot be what ends this run. The error
    // type differs from validation's: TaskToolError here, TaskToolRefusal there.
    const std::exception_ptr error = failureOf(search(R"({"query": " "})"));
    ASSERT_TRUE(errorAs<TaskToolError>(error));
    EXPECT_EQ(errorAs<TaskToolError>(error)->message(), QStringLiteral("Missing required field: query."));
}

TEST_F(ContactsTool, APersonWhoRefusesIsNotAskedAgainInTheErrand)
{
    // The closure is moved into the consent while the test goes on reading the count, so the two
    // share it.
    auto asked = std::make_shared<int>(0);
    makeSource({contact(QStringLiteral("Ann"))}, [asked]() -> QCoro::Task<std::optional<bool>> {
        ++*asked;
        co_return false;
    });
    // As long as the person has not answered, the tool counts as available; the question comes
    // only with the first search.
    EXPECT_FALSE(tool.unavailable());
    // A refusal comes back as an ordinary outcome, not as an exception.
    const TaskToolOutcome refused = run(search(R"({"query": "ann"})"));
    EXPECT_EQ(refused, TaskDeviceDoor::deniedOutcome());
    EXPECT_EQ(*asked, 1);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-contacts-access")), QStringLiteral("denied"));
    // The refusal is kept twice, as the stored state and in the errand's denials. From then on
    // unavailable() answers with the denial text itself.
    EXPECT_TRUE(denials->contains(QStringLiteral("contacts_search")));
    EXPECT_EQ(tool.unavailable(), TaskDeviceDoor::deniedOutcome().content);

    // A state this build does not know never opens the contacts.
    defaults.set(QStringLiteral("oru-contacts-access"), QStringLiteral("authorizedLimited"));
    EXPECT_EQ(tool.unavailable(), TaskDeviceDoor::deniedOutcome().content);
}

TEST_F(ContactsTool, AFailingAddressBookGivesTheFixedRefusal)
{
    makeSource({contact(QStringLiteral("Ann"))});
    defaults.set(QStringLiteral("oru-contacts-access"), QStringLiteral("authorized"));
    // The thrown text contains a path. The exact comparison below shows that none of it gets into
    // what the model receives.
    source->failure = [] { throw std::runtime_error("e-book-client: /home/person/.local secret"); };
    const std::exception_ptr error = failureOf(search(R"({"query": "ann"})"));
    ASSERT_TRUE(errorAs<TaskToolRefusal>(error));
    EXPECT_EQ(errorAs<TaskToolRefusal>(error)->content(),
              QStringLiteral(R"({"refused": true, "reason": "the device could not read this just now; try again later"})"));
}

TEST_F(ContactsTool, AStoppedSearchEndsWithCancellation)
{
    QList<TaskContact> book;
    for (int i = 0; i < 100; ++i)
        book << contact(QStringLiteral("Ann %1").arg(i));
    makeSource(book);
    defaults.set(QStringLiteral("oru-contacts-access"), QStringLiteral("authorized"));
    CancelSource stop;
    stop.cancel();
    // Calls the source directly, so the cancellation has to come from the search itself and not
    // from the tool around it. Access is granted, which leaves the stopped token as the reason to
    // end.
    EXPECT_TRUE(errorAs<Cancelled>(failureOf(source->search(QStringLiteral("ann"), stop.token()))));
}

} // namespace

}  // namespace ContactsTests
