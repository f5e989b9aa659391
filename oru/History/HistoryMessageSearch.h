#pragma once
// The part of the history search that looks through the stored messages:
// which conversations hold the search text in a message as the person reads
// it (an answer without its memory blocks), letter case aside.
//
// It runs on a thread of its own with its own store context, and the sidebar
// keeps answering typing meanwhile. A store on disk is searched through its
// message index (HistoryMessageIndex), which the thread keeps in step: the
// messages saved since the last search are indexed before the next one, and
// a whole index (a store from before the index, or one whose index was lost)
// is made by short batches while no search is waiting, its messages not yet
// indexed read one by one meanwhile. A store in memory, or one whose index
// cannot be had, is searched by reading every message of every conversation.
// Only the newest search matters: a new one makes the running one stop, and
// an answer that is not the newest search's is never delivered.
//
// The thread, its context and the index's connection are made when the
// person is about to search (prepare) or searches, not with the search: a
// window that never searches holds no thread, connection or cache for it.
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

class HistoryMessageIndex;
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

    // How the messages are looked through: by the store's message index
    // where it can be had, or always by reading every message (what the
    // index's answers are checked against).
    enum class Way { indexed, readingEveryMessage };

    explicit HistoryMessageSearch(ContextMaker makeContext, QObject *parent = nullptr);
    HistoryMessageSearch(ContextMaker makeContext, Way way, QObject *parent = nullptr);
    ~HistoryMessageSearch() override;

    // Starts the search's thread if it has not started yet: it opens its
    // context and the index and brings the index up to date while no search
    // waits. Called when the person is about to search, so the first search
    // finds the index ready; search() calls it too.
    void prepare();
    // Whether the thread has started.
    bool prepared() const { return m_thread.joinable(); }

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
    std::optional<QSet<QUuid>> answerFromIndex(ModelContext *context, HistoryMessageIndex &index,
                                               const Request &request);

    ContextMaker m_makeContext;
    Way m_way = Way::indexed;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Request> m_pending; // guarded by m_mutex
    bool m_stopping = false;          // guarded by m_mutex
    std::atomic<quint64> m_newest{0};
    std::thread m_thread;
};
