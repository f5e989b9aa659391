// The history list of the sidebar, which is rebuilt on every redraw and on
// every typed letter of the search: 2,000 conversations of 50 messages each
// (questions of 200 and answers of 1,200 UTF-16 units, every tenth answer with
// a memory block) and 300 errand records, half of them riding with a
// conversation, in an in-memory store.
//
// - Rebuild: the list without a query, grouped into its sections (what the
//   sidebar does on every change).
// - RowSummaries: every row's summary, which the rows model reads only for
//   the rows it draws.
// - SearchTitle: a query that a few titles hold, so few conversations are
//   walked message by message.
// - SearchMiss: a query that nothing holds, the worst case: every message of
//   every conversation is read.
// - SearchBody: a query only some answers' visible prose holds.
// - SearchTypedLetter: what the interface thread does for one typed letter
//   in the sidebar: the list by titles and errands plus the conversations an
//   earlier message search found, reading no message.
// - MessageSearchThread: the message search on its own thread with its own
//   store context, for a query nothing holds, from the request to the answer
//   back on the interface thread (the interface thread stays free meanwhile).
// Reports rows listed and, for the searches, messages per second read.
// Target: a rebuild under 16 ms (one frame) and a row summary well under a
// millisecond; a search that misses under 500 ms; a typed letter under 16 ms
// on the interface thread. The search reads only each
// message's role and text from the store, so it is bound by how fast the
// store hands over 120 MB of text and by lower-casing it.
#include "bench/ChatBenchSupport.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/History/HistoryItem.h"
#include "oru/History/HistoryMessageSearch.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"
#include "bench/QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QEventLoop>
#include <QTimeZone>

#include <memory>

namespace {

constexpr int kConversations = 2000;
constexpr int kMessagesEach = 50;
constexpr int kErrands = 300;

const QDateTime kNow = QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);

struct Library
{
    std::shared_ptr<ModelContainer> container;
    QList<std::shared_ptr<Conversation>> conversations;
    QList<OruTask> errands;
};

// Built once for every benchmark of the run: filling the store dominates
// otherwise.
Library &library()
{
    static Library lib = [] {
        // The real marker rules, so hidden blocks are hidden from the search.
        ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>());
        Library made;
        made.container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        ModelContext &context = made.container->mainContext();
        for (int c = 0; c < kConversations; ++c) {
            const QDateTime last = kNow.addSecs(-qint64(c) * 1800);
            const QString title = c % 250 == 0 ? QStringLiteral("Lighthouse trip %1").arg(c)
                                               : QStringLiteral("Conversation %1").arg(c);
            auto conversation = Conversation::create(title, QUuid::createUuid(), [last] { return last; });
            context.insert(conversation);
            for (int m = 0; m < kMessagesEach; ++m) {
                const bool answer = m % 2 == 1;
                QString text = ChatBench::filler(answer ? 1200 : 200, c * kMessagesEach + m);
                if (answer && m % 10 == 1)
                    text += QStringLiteral("\n<<<ORUMEMORY Hidden note>>>\nzanzibar itinerary\n<<<RUDUZEREDIZO>>>");
                if (answer && c % 100 == 7 && m == 49)
                    text += QStringLiteral(" The walrus colony is near.");
                const QDateTime at = last.addSecs(m - kMessagesEach);
                auto message = Message::create(answer ? QStringLiteral("assistant") : QStringLiteral("user"), text,
                                               MessageStatus::Done, [at] { return at; });
                context.insert(message);
                message->setConversation(conversation);
            }
            made.conversations.append(conversation);
        }
        context.save();
        for (int e = 0; e < kErrands; ++e) {
            OruTask task;
            task.id = QUuid::createUuid();
            task.title = QStringLiteral("Errand %1").arg(e);
            task.ask = QStringLiteral("Book a table for %1").arg(e);
            task.status = e % 7 == 0 ? TaskStatus::running : TaskStatus::done;
            task.createdAt = kNow.addSecs(-qint64(e) * 3600);
            task.updatedAt = task.createdAt;
            if (e % 2 == 0)
                task.conversationId = made.conversations.at(e * 3 % kConversations)->id();
            TaskStep tool;
            tool.kind = TaskStep::Kind::tool;
            tool.toolName = e % 3 == 0 ? QStringLiteral("calendar_create") : QStringLiteral("web_search");
            task.steps = {tool};
            made.errands.append(task);
        }
        return made;
    }();
    return lib;
}

const DisplayCalendar &utc()
{
    static const DisplayCalendar calendar{QTimeZone::utc()};
    return calendar;
}

void BM_Rebuild(benchmark::State &state)
{
    Library &lib = library();
    qsizetype rows = 0;
    for (auto _ : state) {
        const auto items = HistoryItem::items(lib.conversations, lib.errands, HistoryFilter::all, QString());
        const auto sections = historySections(items, kNow, utc());
        rows = 0;
        for (const HistorySection &section : sections)
            rows += section.items.size();
        benchmark::DoNotOptimize(sections);
    }
    state.counters["rows"] = double(rows);
}

// The rows model asks for a summary only when a row is drawn; this reads every
// row's, so the time per row is what one drawn row costs.
void BM_RowSummaries(benchmark::State &state)
{
    Library &lib = library();
    const auto items = HistoryItem::items(lib.conversations, lib.errands, HistoryFilter::all, QString());
    for (auto _ : state)
        for (const HistoryItem &item : items)
            benchmark::DoNotOptimize(item.summary());
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * double(items.size()),
                                                  benchmark::Counter::kIsRate);
}

void search(benchmark::State &state, const QString &query)
{
    Library &lib = library();
    qsizetype rows = 0;
    for (auto _ : state) {
        const auto items = HistoryItem::items(lib.conversations, lib.errands, HistoryFilter::all, query);
        rows = items.size();
        benchmark::DoNotOptimize(historySections(items, kNow, utc()));
    }
    state.counters["rows"] = double(rows);
    state.counters["messages/s"] = benchmark::Counter(double(state.iterations()) * kConversations * kMessagesEach,
                                                      benchmark::Counter::kIsRate);
}

void BM_SearchTitle(benchmark::State &state)
{
    search(state, QStringLiteral("lighthouse"));
}

void BM_SearchMiss(benchmark::State &state)
{
    // Also held by hidden memory blocks, which the search must not see.
    search(state, QStringLiteral("zanzibar"));
}

void BM_SearchBody(benchmark::State &state)
{
    search(state, QStringLiteral("walrus colony"));
}

void BM_SearchTypedLetter(benchmark::State &state)
{
    Library &lib = library();
    // What a message search for "walrus colony" found.
    QSet<QUuid> found;
    for (int c = 7; c < kConversations; c += 100)
        found.insert(lib.conversations.at(c)->id());
    qsizetype rows = 0;
    for (auto _ : state) {
        const auto items =
            HistoryItem::items(lib.conversations, lib.errands, HistoryFilter::all, QStringLiteral("walrus colony"), found);
        rows = items.size();
        benchmark::DoNotOptimize(historySections(items, kNow, utc()));
    }
    state.counters["rows"] = double(rows);
}

void BM_MessageSearchThread(benchmark::State &state)
{
    Library &lib = library();
    HistoryMessageSearch search(lib.container->mainContext().contextMaker());
    QList<HistoryMessageSearch::Candidate> all;
    for (const auto &conversation : lib.conversations)
        all.append({conversation->persistentId(), conversation->id()});
    qsizetype matched = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QObject::connect(&search, &HistoryMessageSearch::found, &loop, [&](quint64, const QSet<QUuid> &ids) {
            matched = ids.size();
            loop.quit();
        });
        search.search(QStringLiteral("zanzibar"), QLocale(), all);
        loop.exec();
    }
    state.counters["matched"] = double(matched);
    state.counters["messages/s"] = benchmark::Counter(double(state.iterations()) * kConversations * kMessagesEach,
                                                      benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowSummaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTitle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTypedLetter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageSearchThread)->Unit(benchmark::kMillisecond)->UseRealTime();

ORU_QT_BENCHMARK_MAIN();
