/*
 * Runs an errand's two web requests, a search and a page read, and keeps the possible price of a
 * request whose outcome is unknown. A call checks its arguments, fixes the price and the
 * lost-reply words, passes beforeSending and only then reaches the backend. A reply becomes text
 * plus the cost the service reported. A failure from that point on goes through
 * rethrowSentFailure, which either lets it leave as it came or replaces it with TaskWebUnsettled.
 */
#include "oru/Errands/Tools/Web/TaskWebTools.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/Log.h"

#include <QUrl>

#include <cmath>
#include <cstdio>

namespace {

const QString kWebSearchTool = QStringLiteral("web_search");
const QString kWebReadTool = QStringLiteral("read_page");

// The whole cents a price rounds up to, as "$0.03".
QString dollarsRoundedUp(qint64 priceMicro)
{
    // Adding 9999 before the integer division rounds up: 10,250 gives 20,249 / 10,000 = 2, so
    // "$0.02", while exactly 10,000 stays at one cent. Rounding down would announce less than the
    // charge may be.
    const qint64 cents = (priceMicro + 9999) / 10000;
    char text[32];
    std::snprintf(text, sizeof text, "$%.2f", double(cents) / 100.0);
    return QString::fromLatin1(text);
}

// Only a reply that was lost on its way back leaves the charge unsettled:
// the connection broke, the server failed, or the reply could not be read.
// Everything else the service answered in full, so it passes on unchanged.
bool replyWasLost(const TaskAPIError &error)
{
    switch (error.kind()) {
    case TaskAPIError::Kind::network:
    case TaskAPIError::Kind::malformed:
        return true;
    case TaskAPIError::Kind::http:
        return error.status() >= 500;
    default:
        return false;
    }
}

// Why a sent request failed, as the errand records it: a stop while it was
// out and a lost reply keep the price as an unconfirmed amount.
[[noreturn]] void rethrowSentFailure(std::exception_ptr failure, const TaskWebCharge &charge, const CancelToken &stop)
{
    // The stop is tested before the kind of error, so after a stop even a full refusal, such as a
    // status of 400, is recorded as unconfirmed.
    if (stop.isCancelled()) {
        qCInfo(ErrandsLog::log()) << "a web request ended after the errand was stopped:" << failureForLog(failure)
                                  << "- its price stays unconfirmed";
        throw TaskWebUnsettled(QString::fromLatin1(TaskWebTools::kInterrupted), charge.priceMicro);
    }
    // Rethrowing is how the type of the stored exception is learned. Anything but a TaskAPIError
    // finds no handler here and leaves unchanged.
    try {
        std::rethrow_exception(failure);
    } catch (const TaskAPIError &error) {
        if (!replyWasLost(error))
            throw;
        qCWarning(ErrandsLog::log()) << "a web request's reply was lost:" << TaskAPIError::kindName(error.kind())
                                     << error.status() << "- its price stays unconfirmed";
        throw TaskWebUnsettled(charge.lostReplyWords(), charge.priceMicro);
    }
}

// Nothing is sent once the errand was stopped or the call may no longer run.
QCoro::Task<void> beforeSending(TaskToolLive live)
{
    // The stop comes first, so a stopped errand does not begin the starting step. That step may be
    // empty and is then skipped.
    live.cancel.throwIfCancelled();
    if (live.starting) {
        QCoro::Task<void> started = live.starting();
        co_await std::move(started);
    }
}

TaskToolOutcome doneWith(QString content, qint64 costMicro)
{
    TaskToolOutcome outcome;
    outcome.content = std::move(content);
    outcome.costMicro = costMicro;
    return outcome;
}

QString searchContent(const QList<TaskSearchResult> &results, const QString &query)
{
    if (results.isEmpty())
        return QStringLiteral("No results for \"") + query + QStringLiteral("\".");
    QStringList entries;
    entries.reserve(results.size());
    for (qsizetype i = 0; i < results.size(); ++i) {
        const TaskSearchResult &result = results.at(i);
        entries.append(QString::number(i + 1) + QStringLiteral(". [") + result.title + QStringLiteral("](") + result.url
                       + QStringLiteral(")\n   ") + result.snippet);
    }
    return entries.join(u'\n');
}

QString pageContent(const TaskReadResult &page)
{
    // Without a title the address alone forms the head, so no empty line stands above it.
    const QString head = page.title.isEmpty() ? page.url : page.title + u'\n' + page.url;
    return head + QStringLiteral("\n\n") + page.text;
}

// An address the service may fetch: http or https (any letter case) with a host.
bool isWebAddress(const QString &text)
{
    // Strict parsing rejects malformed text instead of repairing it, and the host test turns away
    // forms such as "https:page".
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// The parameters are taken by value because this is a coroutine: its frame keeps the backend and
// the arguments alive across each suspension, even if the tool family is destroyed meanwhile.
QCoro::Task<TaskToolOutcome> webSearch(std::shared_ptr<TaskBackend> backend, TaskArguments arguments, TaskToolLive live)
{
    const std::optional<QString> query = arguments.string(QStringLiteral("query"));
    if (!query)
        throw TaskToolError(QStringLiteral("Missing required field: query."));
    const TaskWebCharge charge = TaskWebCharge::search(*query);
    // Awaited ahead of the try block: a failure here means nothing was sent, and inside the block
    // it could be turned into an unconfirmed charge.
    QCoro::Task<void> ready = beforeSending(live);
    co_await std::move(ready);

    std::exception_ptr failure;
    try {
        QCoro::Task<TaskSearchReply> request = backend->search(*query, live.cancel);
        const TaskSearchReply reply = co_await std::move(request);
        co_return doneWith(searchContent(reply.results, *query), reply.costMicro);
    } catch (...) {
        // Only stored here and sorted once the handler has ended. rethrowSentFailure does not
        // return, so no co_return has to follow it.
        failure = std::current_exception();
    }
    rethrowSentFailure(failure, charge, live.cancel);
}

QCoro::Task<TaskToolOutcome> readPage(std::shared_ptr<TaskBackend> backend, TaskArguments arguments, TaskToolLive live)
{
    const std::optional<QString> given = arguments.string(QStringLiteral("url"));
    if (!given)
        throw TaskToolError(QStringLiteral("Missing required field: url."));
    // Trimmed once, so the check, the lost-reply words and the request all use the same text.
    const QString url = given->trimmed();
    if (!isWebAddress(url))
        throw TaskToolError(QStringLiteral("read_page needs an http or https URL."));
    const TaskWebCharge charge = TaskWebCharge::read(url);
    QCoro::Task<void> ready = beforeSending(live);
    co_await std::move(ready);

    std::exception_ptr failure;
    try {
        QCoro::Task<TaskReadResult> request = backend->read(url, live.cancel);
        const TaskReadResult page = co_await std::move(request);
        co_return doneWith(pageContent(page), page.costMicro);
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowSentFailure(failure, charge, live.cancel);
}

} // namespace

QCoro::Task<TaskSearchReply> TaskAPIBackend::search(QString query, CancelToken token)
{
    return TaskAPI::search(std::move(query), std::move(token));
}

QCoro::Task<TaskReadResult> TaskAPIBackend::read(QString url, CancelToken token)
{
    return TaskAPI::read(std::move(url), std::move(token));
}

TaskWebCharge TaskWebCharge::search(const QString &query)
{
    return {QStringLiteral("The search for \"") + query + u'"', QStringLiteral("Try other words, or carry on without it."),
            TaskWebTools::kSearchPriceMicro};
}

TaskWebCharge TaskWebCharge::read(const QString &url)
{
    return {QStringLiteral("Reading ") + url, QStringLiteral("Try another page."), TaskWebTools::kReadPriceMicro};
}

QString TaskWebCharge::lostReplyWords() const
{
    // A lost page read ends as "... was charged at most $0.02; the reply was lost. Try another
    // page."
    return subject + QStringLiteral(" was charged at most ") + dollarsRoundedUp(priceMicro)
        + QStringLiteral("; the reply was lost. ") + advice;
}

QMap<QString, qint64> TaskWebTools::prices()
{
    // The keys are the constants makeWebTools registers under, so prices and tools cannot drift
    // apart by name.
    return {{kWebSearchTool, kSearchPriceMicro}, {kWebReadTool, kReadPriceMicro}};
}

TaskToolFamily makeWebTools(const TaskWebTools &tools)
{
    // A null backend selects the live one. Both lambdas hold the same shared pointer, so the
    // backend lives at least as long as either tool.
    const std::shared_ptr<TaskBackend> backend = tools.backend ? tools.backend : std::make_shared<TaskAPIBackend>();
    TaskToolFamily family;
    family.insert(kWebSearchTool, TaskTool::make([backend](TaskArguments arguments, TaskToolLive live) {
        return webSearch(backend, std::move(arguments), std::move(live));
    }));
    family.insert(kWebReadTool, TaskTool::make([backend](TaskArguments arguments, TaskToolLive live) {
        return readPage(backend, std::move(arguments), std::move(live));
    }));
    return family;
}

TaskToolFamily makeWebFamily(const TaskErrandToolSources &, std::shared_ptr<TaskBackend> backend)
{
    return makeWebTools(TaskWebTools{std::move(backend)});
}
