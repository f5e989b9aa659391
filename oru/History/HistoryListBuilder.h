#pragma once
// Makes the history list (HistoryList::build) on a thread of its own, with
// its own store context, so the interface thread never waits for thousands
// of conversations to be read, sorted and grouped: it hands a request over
// and later takes the finished rows, which it only has to swap in.
//
// A request either carries the conversations (values copied on the interface
// thread) or asks for them to be read from the store as saved, with the
// interface thread's unsaved ones laid over them. Only the newest request
// matters: an older one still waiting is dropped, and a result that is not
// the newest request's is never delivered.
//
// Make, ask and destroy it on the interface thread; results arrive there.
#include "oru/History/HistoryList.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class Conversation;
class ModelContext;

// One row of the sidebar's list: a section's heading (no entry) or an item.
struct HistoryListRow
{
    ListSection section = ListSection::earlier;
    std::optional<HistoryEntry> entry;
};

namespace HistoryList {
// The sections flattened: each section's heading row, then its items.
QList<HistoryListRow> rows(QList<HistoryEntrySection> sections);
} // namespace HistoryList

class HistoryListBuilder : public QObject
{
    Q_OBJECT
public:
    // Called once, on the builder's own thread.
    using ContextMaker = std::function<std::unique_ptr<ModelContext>()>;

    struct Request
    {
        // Read the conversations from the store, newest activity first,
        // leaving out `excluded`; `conversations` then holds the interface
        // thread's unsaved ones, which replace (or join) the stored ones.
        bool readStore = false;
        QList<HistoryEntry> conversations;
        QSet<QUuid> excluded;
        QList<OruTask> errands;
        HistoryFilter filter = HistoryFilter::all;
        QString needle;
        QLocale locale;
        QSet<QUuid> messageMatches;
        QDateTime now;
        DisplayCalendar calendar;
        // The previews of the conversations among the first rows are read
        // from the store as saved, so drawing the first screen reads none;
        // those of `unsaved` (changes the store does not hold yet) are not.
        int previewRows = 0;
        QSet<QUuid> unsaved;
    };

    struct Result
    {
        quint64 number = 0;
        // The conversations the list was made of (as read, for a store request).
        QList<HistoryEntry> conversations;
        QList<HistoryListRow> rows;
        // The store could not be read: the list holds only what was handed over.
        bool storeFailed = false;
    };
    using Receiver = std::function<void(Result &&)>;

    // `receive` is called on the interface thread with the newest request's result.
    HistoryListBuilder(ContextMaker makeContext, Receiver receive, QObject *parent = nullptr);
    ~HistoryListBuilder() override;

    // Returns the request's number, which its result carries back.
    quint64 build(Request request);
    // Nothing waits and nothing is being made (a result may still be on its
    // way to the interface thread).
    bool idle() const;
    // Frees a list the interface thread replaced on the builder's thread:
    // ten thousand rows take a while to free, and a frame should not wait for it.
    void discard(QList<HistoryListRow> rows, QList<HistoryEntry> conversations = {});

    // What a request makes, on the calling thread (the builder's own, or a
    // test's): `context` is read for a store request and for previews;
    // `keep` (when given) holds the conversations a store read made.
    static Result make(ModelContext *context, Request request, QList<std::shared_ptr<Conversation>> *keep = nullptr);

private:
    void run();
    // Makes one request and posts its result, unless a newer request came.
    void deliver(quint64 number, Request request, std::unique_ptr<ModelContext> &context, bool &contextTried,
                 QList<std::shared_ptr<Conversation>> &kept);

    ContextMaker m_makeContext;
    Receiver m_receive;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::pair<quint64, Request>> m_pending; // guarded by m_mutex
    bool m_stopping = false;                              // guarded by m_mutex
    bool m_making = false;                                // guarded by m_mutex
    struct Discarded
    {
        QList<HistoryListRow> rows;
        QList<HistoryEntry> conversations;
    };
    std::vector<Discarded> m_discarded; // guarded by m_mutex
    std::atomic<quint64> m_newest{0};
    std::thread m_thread;
};
