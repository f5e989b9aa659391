#pragma once
// The part of the history search that reads every stored message: which
// conversations hold the search text in a message as the person reads it (an
// answer without its memory blocks), letter case aside.
//
// Reading thousands of conversations takes a noticeable moment, so it runs on
// a thread of its own with its own store context, and the sidebar keeps
// answering typing meanwhile. Only the newest search matters: a new one makes
// the running one stop at its next conversation, and an answer that is not
// the newest search's is never delivered.
//
// Make, search and destroy it on the interface thread; `found` arrives there.
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class ModelContext;

class HistoryMessageSearch : public QObject
{
    Q_OBJECT
public:
    // Called once, on the search's own thread.
    using ContextMaker = std::function<std::unique_ptr<ModelContext>()>;

    struct Candidate
    {
        qint64 persistentId = 0;
        QUuid id;
    };

    explicit HistoryMessageSearch(ContextMaker makeContext, QObject *parent = nullptr);
    ~HistoryMessageSearch() override;

    // Looks for `needle` (already lower-cased in `locale`) in the stored
    // messages of `conversations`. Returns the search's number, which `found`
    // carries back.
    quint64 search(const QString &needle, const QLocale &locale, QList<Candidate> conversations);

    // Whether the text, as the person reads it, holds the (lower-cased) needle.
    static bool messageHolds(const QString &role, const QString &content, const QString &needle,
                             const QLocale &locale);

signals:
    // The conversations (by id) among those asked about whose messages hold
    // the needle. Only for the newest search; never for one a later search
    // replaced.
    void found(quint64 search, const QSet<QUuid> &conversations);

private:
    struct Request
    {
        quint64 number = 0;
        QString needle;
        QLocale locale;
        QList<Candidate> conversations;
    };
    void run();
    std::optional<QSet<QUuid>> answer(ModelContext *context, const Request &request);

    ContextMaker m_makeContext;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Request> m_pending; // guarded by m_mutex
    bool m_stopping = false;          // guarded by m_mutex
    std::atomic<quint64> m_newest{0};
    std::thread m_thread;
};
