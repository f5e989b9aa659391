#pragma once
// The two tools through which an errand reaches the web: web_search runs a
// search through the service and answers with numbered results, read_page
// has the service fetch one page and answers with its title, address and
// text.
//
// Both requests may cost money. Each tool fixes, before it sends, the most
// its request can cost; when the request went out and its reply was lost
// (a network failure, a server error, an unreadable reply) or the errand was
// stopped while it was out, the tool throws TaskWebUnsettled with that price,
// so the possible charge stays on the errand instead of vanishing. Every
// other service error passes through unchanged.
//
// Neither tool has a card, a check or an availability test: the web row of
// the permission table (default "always") decides alone whether to ask.
#include "oru/Client/TaskAPI.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Runtime/TaskWebUnsettled.h"

#include <QMap>
#include <QString>

#include <QCoroTask>

#include <memory>

// How the web tools reach the service. The live one is TaskAPI; tests give
// their own.
class TaskBackend
{
public:
    virtual ~TaskBackend() = default;
    // POST "/v1/search" {"query"}: the results and the cost in millionths.
    virtual QCoro::Task<TaskSearchReply> search(QString query, CancelToken token) = 0;
    // POST "/v1/read" {"url"}: title (may be empty), address, text, cost.
    virtual QCoro::Task<TaskReadResult> read(QString url, CancelToken token) = 0;
};

// The service client's calls (consent check, idempotency key, one repeat of
// a busy reply).
class TaskAPIBackend final : public TaskBackend
{
public:
    QCoro::Task<TaskSearchReply> search(QString query, CancelToken token) override;
    QCoro::Task<TaskReadResult> read(QString url, CancelToken token) override;
};

// What a web tool fixes about its request before sending it.
struct TaskWebCharge
{
    QString subject;        // names the request in the lost-reply words
    QString advice;         // what the model may do instead
    qint64 priceMicro = 0;  // the most the request can cost

    // The search for "<query>" (untrimmed), 24,600 millionths.
    static TaskWebCharge search(const QString &query);
    // Reading <url> (trimmed), 10,250 millionths.
    static TaskWebCharge read(const QString &url);

    // subject + " was charged at most " + the price rounded up to whole cents
    // as "$0.03" + "; the reply was lost. " + advice.
    QString lostReplyWords() const;

    bool operator==(const TaskWebCharge &) const = default;
};

struct TaskWebTools
{
    std::shared_ptr<TaskBackend> backend;

    static constexpr qint64 kSearchPriceMicro = 24600;
    static constexpr qint64 kReadPriceMicro = 10250;
    // The words of a request the errand was stopped during.
    static constexpr const char *kInterrupted =
        "Interrupted after the request was sent; it may have been charged. Call it again if you still need it.";

    // Tool name -> the most one call can cost: the only paid tools.
    static QMap<QString, qint64> prices();
};

// "web_search" and "read_page", built over the backend.
TaskToolFamily makeWebTools(const TaskWebTools &tools);

// The family maker the runtime installs (TaskToolFamilies::web): the same
// two tools for every errand, over one shared backend.
TaskToolFamily makeWebFamily(const TaskErrandToolSources &sources, std::shared_ptr<TaskBackend> backend);
