// web_search and read_page: what the model receives, what is sent, when
// nothing is sent, and how a failure after sending keeps its price as an
// unconfirmed amount. A scripted backend covers the tool's own rules; the
// service client against the fake service covers the wire.
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskTools.h"
#include "oru/Errands/Tools/Web/TaskWebTools.h"

#include "tests/Client/TaskTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace WebToolsTests {

using namespace TaskTest;

namespace {

// A backend that answers from a script and records what it was asked.
class ScriptedBackend final : public TaskBackend
{
public:
    // Each test sets the handler it needs before calling a tool. A handler may throw instead of
    // returning, which is how a failed request is played.
    std::function<TaskSearchReply(const QString &)> onSearch;
    std::function<TaskReadResult(const QString &)> onRead;
    // Searches and reads share this list, in the order they arrive, so an empty list proves that
    // neither kind of request was sent.
    QStringList asked;
    // Cancelled just before the answer is given, as a stop while the request is out.
    CancelSource *stopWhileOut = nullptr;

    // The token is ignored, so a stop does not cut the scripted answer short. The order matters:
    // the request is recorded, then the stop falls, then the handler answers or throws, so the
    // tool meets the handler's result with its token already cancelled.
    QCoro::Task<TaskSearchReply> search(QString query, CancelToken) override
    {
        asked.append(query);
        if (stopWhileOut)
            stopWhileOut->cancel();
        co_return onSearch(query);
    }
    QCoro::Task<TaskReadResult> read(QString url, CancelToken) override
    {
        asked.append(url);
        if (stopWhileOut)
            stopWhileOut->cancel();
        co_return onRead(url);
    }
};

TaskArguments args(const char *json)
{
    return TaskArguments::parse(QString::fromUtf8(json));
}

struct Run
{
    std::shared_ptr<OruTest::Outcome<TaskToolOutcome>> outcome;
    int starts = 0;
};

// Runs one web tool against the scripted backend. Both call and failure go through stream, the
// first for a result and the second for the exception, and a test steers them beforehand through
// backend, stop and startingFails.
class WebTools : public ::testing::Test
{
protected:
    TaskToolOutcome call(const QString &tool, const char *json)
    {
        return OruTest::run(stream(tool, json));
    }
    std::exception_ptr failure(const QString &tool, const char *json)
    {
        return OruTest::failureOf(stream(tool, json));
    }
    QCoro::Task<TaskToolOutcome> stream(const QString &tool, const char *json)
    {
        const TaskToolFamily family = makeWebTools(TaskWebTools{backend});
        TaskToolLive live = TaskToolLive::quiet();
        // The token is taken anew for each call, so replacing stop affects later calls only.
        live.cancel = stop.token();
        // Stands for the announcement of a paid call. It counts before it may refuse, so starts
        // also rises for a refused start. The co_return makes the lambda a coroutine, so the
        // refusal reaches the tool when it awaits the hook.
        live.starting = [this]() -> QCoro::Task<void> {
            ++starts;
            if (startingFails)
                throw TaskLevelRefusal();
            co_return;
        };
        return family.value(tool).stream(args(json), live);
    }

    // Shared with the tools built in stream, so handlers set by a test and requests recorded by a
    // tool meet in the same object.
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    CancelSource stop;
    int starts = 0;
    bool startingFails = false;
};

TEST_F(WebTools, SearchNumbersTheResultsAndKeepsTheCost)
{
    backend->onSearch = [](const QString &) {
        return TaskSearchReply{{{"Oslo weather", "https://a.example", "Rain later"}, {"Yr", "https://yr.example", ""}}, 2501};
    };
    const TaskToolOutcome outcome = call("web_search", R"({"query": " weather in Oslo "})");
    // The second result has no snippet, yet its indented line stays, so the text ends in three
    // blanks.
    EXPECT_EQ(outcome.content, QStringLiteral("1. [Oslo weather](https://a.example)\n   Rain later\n"
                                              "2. [Yr](https://yr.example)\n   "));
    EXPECT_EQ(outcome.costMicro, 2501);
    // The reply arrived with its price, so the whole cost is confirmed and nothing is left as an
    // unconfirmed amount.
    EXPECT_EQ(outcome.unconfirmedMicro, 0);
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);
    EXPECT_FALSE(outcome.sent);
    // The query goes out untrimmed, once, after the paid call was announced.
    EXPECT_EQ(backend->asked, QStringList{" weather in Oslo "});
    EXPECT_EQ(starts, 1);
}

TEST_F(WebTools, ASearchWithoutResultsStillCarriesItsCost)
{
    backend->onSearch = [](const QString &) { return TaskSearchReply{{}, 900}; };
    const TaskToolOutcome outcome = call("web_search", R"({"query": " zq "})");
    EXPECT_EQ(outcome.content, QStringLiteral("No results for \" zq \"."));
    EXPECT_EQ(outcome.costMicro, 900);
}

TEST_F(WebTools, ReadPageShowsTitleAddressAndText)
{
    // The handler returns a different address from the one asked, which shows that the page
    // heading uses the address in the reply. The asked one loses its surrounding blanks but keeps
    // its upper-case scheme.
    backend->onRead = [](const QString &url) { return TaskReadResult{"Page", url + "#top", "Body text", 300}; };
    TaskToolOutcome outcome = call("read_page", R"({"url": "  HTTPS://example.org/a \n"})");
    EXPECT_EQ(outcome.content, QStringLiteral("Page\nHTTPS://example.org/a#top\n\nBody text"));
    EXPECT_EQ(outcome.costMicro, 300);
    EXPECT_EQ(backend->asked, QStringList{"HTTPS://example.org/a"});

    // With an empty title the heading starts at the address; no blank line is left in the title's
    // place.
    backend->onRead = [](const QString &url) { return TaskReadResult{"", url, "Only text", 0}; };
    outcome = call("read_page", R"({"url": "http://example.org"})");
    EXPECT_EQ(outcome.content, QStringLiteral("http://example.org\n\nOnly text"));
}

TEST_F(WebTools, BadArgumentsFailBeforeAnythingIsSent)
{
    struct Case
    {
        const char *tool;
        const char *json;
        const char *message;
    };
    // A query of blanks or of the wrong type counts as missing, and an address needs a host as
    // well as an http or https scheme. The javascript row uses the j delimiter because its text
    // contains a bracket followed by a quote, which would end a plain raw string.
    const Case cases[] = {
        {"web_search", R"({})", "Missing required field: query."},
        {"web_search", R"({"query": "   "})", "Missing required field: query."},
        {"web_search", R"({"query": 5})", "Missing required field: query."},
        {"read_page", R"({"url": " "})", "Missing required field: url."},
        {"read_page", R"({"url": "ftp://example.org/file"})", "read_page needs an http or https URL."},
        {"read_page", R"({"url": "example.org/page"})", "read_page needs an http or https URL."},
        {"read_page", R"({"url": "https:///no-host"})", "read_page needs an http or https URL."},
        {"read_page", R"j({"url": "javascript:alert(1)"})j", "read_page needs an http or https URL."},
    };
    for (const Case &c : cases) {
        const auto error = OruTest::errorAs<TaskToolError>(failure(c.tool, c.json));
        ASSERT_TRUE(error) << c.json;
        EXPECT_EQ(error->message(), QString::fromLatin1(c.message)) << c.json;
    }
    EXPECT_TRUE(backend->asked.isEmpty());
    // Arguments are checked before the paid call is announced, so even the start hook must not
    // have run.
    EXPECT_EQ(starts, 0);
}

TEST_F(WebTools, AStoppedErrandOrAFailedStartSendsNothing)
{
    backend->onSearch = [](const QString &) { return TaskSearchReply{}; };
    // A stop that is already set must be noticed before the start hook, hence no start is counted.
    stop.cancel();
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(failure("web_search", R"({"query": "a"})")));
    EXPECT_EQ(starts, 0);

    // A cancelled source would end the next call before its start hook, so a fresh one is needed
    // to reach the refusal. The refusal passes through with its own type, and the empty list
    // afterwards covers both halves of the test.
    stop = CancelSource();
    startingFails = true;
    EXPECT_TRUE(OruTest::errorAs<TaskLevelRefusal>(failure("web_search", R"({"query": "a"})")));
    EXPECT_TRUE(backend->asked.isEmpty());
}

TEST_F(WebTools, FailuresAfterSendingAreClassified)
{
    struct Case
    {
        const char *name;
        TaskAPIError error;
        bool unsettled;
    };
    // The flag is true where the service may have charged without a usable answer arriving: a
    // broken connection, a 503 or an unreadable reply. The other rows are definite answers, which
    // must come back unchanged and without a kept price.
    const Case cases[] = {
        {"network", TaskAPIError::network("reset"), true},
        {"server error", TaskAPIError::http(503), true},
        {"unreadable", TaskAPIError::malformed(), true},
        {"not found", TaskAPIError::http(404), false},
        {"consent", TaskAPIError::consentRequired(), false},
        {"credits", TaskAPIError::outOfCredits(), false},
        {"busy", TaskAPIError::busy(), false},
        {"key in use", TaskAPIError::keyInUse(), false},
        {"replay", TaskAPIError::replayUnavailable(), false},
    };
    for (const Case &c : cases) {
        // The handlers hold the case by reference, which works because they are called only within
        // this round and replaced in the next.
        backend->onSearch = [&c](const QString &) -> TaskSearchReply { throw c.error; };
        backend->onRead = [&c](const QString &) -> TaskReadResult { throw c.error; };
        const std::exception_ptr search = failure("web_search", R"({"query": " q "})");
        const std::exception_ptr read = failure("read_page", R"({"url": " https://x.example/p "})");
        if (c.unsettled) {
            const auto searchLost = OruTest::errorAs<TaskWebUnsettled>(search);
            const auto readLost = OruTest::errorAs<TaskWebUnsettled>(read);
            ASSERT_TRUE(searchLost && readLost) << c.name;
            // The kept price is the most the call could cost, in millionths of a dollar, and the
            // text rounds it up to whole cents: 24600 is 2.46 cents and reads as $0.03, 10250 is
            // 1.025 cents and reads as $0.02.
            EXPECT_EQ(searchLost->micro(), 24600);
            EXPECT_EQ(searchLost->text(), QStringLiteral("The search for \" q \" was charged at most $0.03; the reply was "
                                                         "lost. Try other words, or carry on without it."));
            EXPECT_EQ(readLost->micro(), 10250);
            EXPECT_EQ(readLost->text(), QStringLiteral("Reading https://x.example/p was charged at most $0.02; the reply "
                                                       "was lost. Try another page."));
        } else {
            EXPECT_EQ(OruTest::errorAs<TaskAPIError>(search), c.error) << c.name;
            EXPECT_EQ(OruTest::errorAs<TaskAPIError>(read), c.error) << c.name;
        }
    }
}

TEST_F(WebTools, AStopWhileTheRequestIsOutKeepsThePriceWhateverTheFailure)
{
    backend->stopWhileOut = &stop;
    // A 404 alone would pass through as it is, as the test above shows. Here the stop falls before
    // the throw, and that alone turns it into an unsettled charge with the interruption text.
    backend->onRead = [](const QString &) -> TaskReadResult { throw TaskAPIError::http(404); };
    const auto lost = OruTest::errorAs<TaskWebUnsettled>(failure("read_page", R"({"url": "https://x.example"})"));
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->micro(), 10250);
    EXPECT_EQ(lost->text(), QString::fromLatin1(TaskWebTools::kInterrupted));
}

TEST_F(WebTools, TheTableHandsTheErrandsStopToTheTool)
{
    backend->stopWhileOut = &stop;
    backend->onSearch = [](const QString &) -> TaskSearchReply { throw TaskAPIError::network("cancelled"); };
    TaskTools table;
    table.tools = makeWebTools(TaskWebTools{backend});
    const TaskToolCall call{QStringLiteral("c1"), QStringLiteral("web_search"), QStringLiteral(R"({"query": "q"})")};
    // The quiet live value carries no stop of this test; the token goes in as the last argument of
    // run. A network failure would be unsettled anyway, so only the text compared below proves
    // that the token reached the tool.
    const auto lost = OruTest::errorAs<TaskWebUnsettled>(
        OruTest::failureOf(table.run(call, TaskToolLive::quiet(), QStringLiteral("k"), {}, stop.token())));
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->text(), QString::fromLatin1(TaskWebTools::kInterrupted));
}

TEST(WebToolsPrices, TheRuntimeAndTheToolsAgreeOnPrices)
{
    // The two price tables must be changed together; a change to one alone fails here.
    EXPECT_EQ(TaskWebTools::prices(), TaskRunner::defaultPrices());
    // One millionth above a full cent is enough to reach the next: 10001 reads as $0.02, where
    // rounding to the nearest cent would give $0.01.
    const TaskWebCharge odd{QString(), QString(), 10001};
    EXPECT_EQ(odd.lostReplyWords(),
              QStringLiteral(" was charged at most $0.02; the reply was lost. "));
}

TEST(WebToolsFamily, GivesBothToolsWithoutCardsOrChecks)
{
    const TaskToolFamily family = makeWebFamily(TaskErrandToolSources{}, std::make_shared<ScriptedBackend>());
    ASSERT_EQ(family.size(), 2);
    for (const QString &name : {QStringLiteral("web_search"), QStringLiteral("read_page")}) {
        const TaskTool tool = family.value(name);
        EXPECT_TRUE(tool.stream && tool.run) << qPrintable(name);
        // These hooks are optional and must stay unset for web tools; setting one in the family
        // breaks this test.
        EXPECT_FALSE(tool.preview || tool.unavailable || tool.validate || tool.asks || tool.runAllowed);
    }
}

// ---------------------------------------------------------------- through the service client

using WebToolsOverTheService = Fixture;

TEST_F(WebToolsOverTheService, SearchAndReadGoOverTheWire)
{
    // The price travels under "oru" beside the results, and the tool's cost must equal it.
    fake.on("POST", "/v1/search", FakeService::Reply::json(200, {
        {"results", {{{"title", "A"}, {"url", "https://a.example"}, {"snippet", "first"}}}},
        {"oru", {{"cost_micro", 2400}}}}));
    // This reply leaves out the address, so the page text below has to fall back on the one that
    // was asked for.
    fake.on("POST", "/v1/read", FakeService::Reply::json(200, {{"title", "T"}, {"text", "Body"}}));
    const TaskToolFamily family = makeWebTools(TaskWebTools{std::make_shared<TaskAPIBackend>()});

    const auto searched = finish(family.value("web_search").run(args(R"({"query": "q"})")));
    // Checked first because the value is read through a pointer on the next line.
    ASSERT_FALSE(searched->error) << whatOf(searched->error);
    EXPECT_EQ(searched->value->content, QStringLiteral("1. [A](https://a.example)\n   first"));
    EXPECT_EQ(searched->value->costMicro, 2400);

    const auto read = finish(family.value("read_page").run(args(R"({"url": "https://asked.example"})")));
    ASSERT_FALSE(read->error) << whatOf(read->error);
    EXPECT_EQ(read->value->content, QStringLiteral("T\nhttps://asked.example\n\nBody"));
    // Index 1 is the read, since the search went out first. Comparing the whole body also proves
    // that nothing but the address is sent.
    EXPECT_EQ(fake.requests().at(1).json(), nlohmann::json({{"url", "https://asked.example"}}));
}

TEST_F(WebToolsOverTheService, AServerErrorLeavesTheSearchUnsettledAndANotFoundPassesOn)
{
    // The replies are used up in order, one for each request, so the two searches below must keep
    // their order. A repeated request after the 503 would take the 404 meant for the second
    // search.
    fake.on("POST", "/v1/search", QList<FakeService::Reply>{FakeService::Reply::json(503, {}),
                                                            FakeService::Reply::json(404, {{"error", {{"message", "Gone"}}}})});
    const TaskToolFamily family = makeWebTools(TaskWebTools{std::make_shared<TaskAPIBackend>()});

    const auto lost = finish(family.value("web_search").run(args(R"({"query": "q"})")));
    const auto unsettled = errorAs<TaskWebUnsettled>(lost->error);
    ASSERT_TRUE(unsettled) << whatOf(lost->error);
    EXPECT_EQ(unsettled->micro(), 24600);

    const auto missing = finish(family.value("web_search").run(args(R"({"query": "q"})")));
    // The message in the reply's body must survive into the error, not just the status.
    EXPECT_EQ(errorAs<TaskAPIError>(missing->error), TaskAPIError::http(404, QStringLiteral("Gone")));
}

} // namespace

}  // namespace WebToolsTests
