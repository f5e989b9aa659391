// The failed step's sentence: the service's own words first, then our error
// types' sentences, then the error's description unless it only names a
// domain and a code.
#include "oru/Errands/Contract/TaskStepFailure.h"

#include "oru/Client/TaskAPI.h"
#include "oru/Client/TaskToolAdmission.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Platform/UrlSession.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace TaskStepFailureTests {

namespace {

// Carries two texts at once, its own sentence and the what() of std::runtime_error, so a test can
// see which of them was chosen.
class Described final : public std::runtime_error, public TaskLocalizedError
{
public:
    Described(QString sentence, const char *what) : std::runtime_error(what), m_sentence(std::move(sentence)) {}
    QString errorDescription() const override { return m_sentence; }

private:
    QString m_sentence;
};

// make_exception_ptr() copies the error by its static type. Taking the parameter as auto keeps the
// concrete type; a std::exception reference would slice off the sentence.
QString textOf(const auto &error)
{
    return stepFailureText(std::make_exception_ptr(error));
}

TEST(TaskStepFailure, ServiceErrorsGiveTheirOwnSentence)
{
    EXPECT_EQ(textOf(TaskAPIError::outOfCredits()), TaskAPIError::outOfCredits().message());
    // The service error is wrapped here, and its sentence must come out the same as when it is
    // thrown bare.
    EXPECT_EQ(textOf(TaskSettledFailure(TaskAPIError::busy(), 40, std::nullopt)), TaskAPIError::busy().message());
    EXPECT_EQ(textOf(TaskAPIError::busy()), QStringLiteral("O.ru is busy right now. Ask again in a minute."));
}

TEST(TaskStepFailure, OurErrorTypesGiveTheirSentence)
{
    EXPECT_EQ(textOf(TaskToolError(QStringLiteral("count must be a number."))), QStringLiteral("count must be a number."));
    const MemoryStoreError unavailable(MemoryStoreError::Case::unavailable);
    EXPECT_EQ(textOf(unavailable), unavailable.description());
    EXPECT_EQ(textOf(Described(QStringLiteral("The file is too large."), "x")), QStringLiteral("The file is too large."));
    // A transport failure speaks of what happened, not of its code name.
    EXPECT_EQ(textOf(UrlError(UrlError::Code::timedOut, QStringLiteral("no reply in 20 s"))),
              QStringLiteral("The request timed out."));
    // With neither a telling code nor a text of its own the error has nothing to say, so the
    // generic sentence takes over.
    EXPECT_EQ(textOf(UrlError(UrlError::Code::unknown)), QStringLiteral("The step failed."));
}

TEST(TaskStepFailure, DescriptionsAreKeptUnlessTheyOnlyNameACode)
{
    struct Case
    {
        const char *what;
        QString expected;
    };
    // A description is dropped only when it ends in a bracket made of a domain, the word error, a
    // number that may be negative, and a full stop. Text after the bracket, as in "while reading",
    // or a bracket without a domain keeps the whole sentence.
    const QList<Case> cases{
        {"The operation couldn't be completed. (SomeDomain error 42.)", QStringLiteral("The step failed.")},
        {"The operation couldn't be completed. (QNetworkReplyDomain error -1001.)", QStringLiteral("The step failed.")},
        {"Failed (Domain error 42.) while reading", QStringLiteral("Failed (Domain error 42.) while reading")},
        {"The file \"notes.txt\" couldn't be opened.", QStringLiteral("The file \"notes.txt\" couldn't be opened.")},
        {"(error 42.)", QStringLiteral("(error 42.)")},
        // Decimal digits of other scripts are digits too: Arabic-Indic, Devanagari, full-width.
        {"Failed. (SomeDomain error \u0664\u0662.)", QStringLiteral("The step failed.")},
        {"Failed. (SomeDomain error -\u0967\u0966\u0966\u0967.)", QStringLiteral("The step failed.")},
        {"Failed. (SomeDomain error \uFF14\uFF12.)", QStringLiteral("The step failed.")},
        // Other numerals are not decimal digits: Roman numeral twelve, superscript two.
        {"Failed. (SomeDomain error \u216B.)", QStringLiteral("Failed. (SomeDomain error \u216B.)")},
        {"Failed. (SomeDomain error \u00B2.)", QStringLiteral("Failed. (SomeDomain error \u00B2.)")},
        {"", QStringLiteral("The step failed.")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(textOf(std::runtime_error(c.what)), c.expected) << c.what;
}

TEST(TaskStepFailure, AnEmptyOwnSentenceFallsThroughToTheDescription)
{
    EXPECT_EQ(textOf(Described(QString(), "disk full")), QStringLiteral("disk full"));
    // The fallback text goes through the same filter as any description, so a bare domain and code
    // does not slip in by this way.
    EXPECT_EQ(textOf(Described(QString(), "Nope. (Posix error 28.)")), QStringLiteral("The step failed."));
}

TEST(TaskStepFailure, UnknownOrMissingErrorsGiveTheGenericSentence)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so this case has to be answered
    // before any rethrow.
    EXPECT_EQ(stepFailureText(std::exception_ptr()), QStringLiteral("The step failed."));
    // An int is not a std::exception and has no what(), so it must be caught apart from the
    // described errors.
    EXPECT_EQ(stepFailureText(std::make_exception_ptr(42)), QStringLiteral("The step failed."));
}

} // namespace

}  // namespace TaskStepFailureTests
