// Saving a streamed answer: a conversation already holds 1,000 messages; a
// question and its answer are inserted and saved, then a 100 KB answer
// arrives in small deltas and the answer is saved every 20 deltas (content
// and cursor), as the chat session does, through the store's own save
// (ModelContext::save on the interface thread; the writer thread's saves
// run the same write). The store lives in a file on disk. After each answer
// the person reads it (kReadingPauseMs, not measured) before asking again.
//
// Reports the latency of those saves in milliseconds (save_p50_ms,
// save_p99_ms, save_max_ms) against a floor measured in the same run on the
// same database, right after each save: the bare UPDATE of the content and
// cursor of another answer row with the same text, in a transaction, through
// a plain SQLite connection set up as the store's (write-ahead journal,
// synchronous = NORMAL, no checkpoint of its own) (floor_p50_ms,
// floor_p99_ms, floor_max_ms). Both see the same journal, checkpoints and
// machine load.
// Also counted: the saves that started the write-ahead journal over from
// its beginning (journal_restarts: its header's salt changed across the
// save) and the longest of them, the checkpoints run, and the journal file's
// largest size (it must stay bounded however many answers stream).
// ORU_BENCH_SLOWEST=1 lists the slowest saves with what they waited for.
// Target: save p99 under 5 ms.
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "bench/ChatBenchSupport.h"
#include "bench/QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <sqlite3.h>
#include <sys/resource.h>

namespace {

constexpr int kHistoryMessages = 1000;
constexpr qsizetype kAnswerBytes = 100 * 1024;
constexpr int kDeltasPerSave = 20;
constexpr int kReadingPauseMs = 300;

// The salt in the write-ahead journal's header: it changes whenever a writer
// starts the journal over from its beginning.
QByteArray journalSalt(const QString &walPath)
{
    QFile f(walPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(24).mid(16);
}

// A plain connection to the store file, set up as the store's own.
class FloorConnection
{
public:
    explicit FloorConnection(const QString &path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr)
            != SQLITE_OK)
            return;
        sqlite3_busy_timeout(m_db, 5000);
        exec("PRAGMA synchronous = NORMAL");
        exec("PRAGMA wal_autocheckpoint = 0");
        const EntityDescription &e = Message::entityDescription();
        const QByteArray sql = "UPDATE " + e.quotedName() + " SET " + e.attribute(Message::Key::content.index).quotedName
                               + " = ?, " + e.attribute(Message::Key::cursor.index).quotedName
                               + " = ? WHERE \"_pk\" = ?";
        if (sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &m_update, nullptr) != SQLITE_OK)
            m_update = nullptr;
    }
    ~FloorConnection()
    {
        sqlite3_finalize(m_update);
        sqlite3_close(m_db);
    }
    FloorConnection(const FloorConnection &) = delete;
    FloorConnection &operator=(const FloorConnection &) = delete;

    bool isValid() const { return m_update != nullptr; }

    // The same work as the store's save of the two attributes: the text as
    // UTF-8, one transaction.
    bool update(qint64 row, const QString &content, qint64 cursor)
    {
        const QByteArray utf8 = content.toUtf8();
        bool ok = exec("BEGIN IMMEDIATE");
        sqlite3_bind_text64(m_update, 1, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_int64(m_update, 2, cursor);
        sqlite3_bind_int64(m_update, 3, row);
        ok = sqlite3_step(m_update) == SQLITE_DONE && ok;
        sqlite3_reset(m_update);
        sqlite3_clear_bindings(m_update);
        return exec("COMMIT") && ok;
    }

private:
    bool exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_update = nullptr;
};

void BM_SaveStreamedAnswer(benchmark::State &state)
{
    const int deltaSize = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.store"));
    const QString walPath = path + QStringLiteral("-wal");
    auto container = ModelContainer::open(path, StoreContainer::makeSchema(StoreContainer::applicationModelTypes()));
    auto &ctx = container->mainContext();
    auto conversation = ChatBench::insertLongChat(ctx, kHistoryMessages);
    QCoreApplication::processEvents();
    FloorConnection floor(path);
    if (!floor.isValid()) {
        state.SkipWithError("the floor connection could not be set up");
        return;
    }

    const QString answerText = ChatBench::filler(int(kAnswerBytes), 7);
    Latencies saves;
    Latencies floorUpdates;
    qint64 restarts = 0;
    double longestRestartMs = 0;
    qint64 journalPeakBytes = 0;
    const quint64 checkpointsBefore = container->checkpointsCompleted();
    // The slowest saves, for telling their causes apart (ORU_BENCH_SLOWEST).
    struct Slow
    {
        double ms;
        bool restarted;
        long waits;     // times the thread slept (a lock, the disk)
        long preempted; // times the processor was taken from it
    };
    std::vector<Slow> slowest;
    for (auto _ : state) {
        state.PauseTiming();
        auto question = Message::create(QStringLiteral("user"), QStringLiteral("Tell me everything."), MessageStatus::Done);
        auto answer = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Streaming);
        // The floor's row: an answer of its own, written with the same texts.
        auto twin = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Done);
        for (const auto &m : {question, answer, twin}) {
            m->setConversation(conversation);
            ctx.insert(m);
        }
        conversation->markActive();
        ctx.save();
        QByteArray salt = journalSalt(walPath);
        state.ResumeTiming();

        QString content;
        int delta = 0;
        for (qsizetype at = 0; at < answerText.size(); at += deltaSize) {
            content += QStringView(answerText).mid(at, deltaSize);
            ++delta;
            if (delta % kDeltasPerSave != 0 && at + deltaSize < answerText.size())
                continue;
            answer->setContent(content);
            answer->setCursor(delta);
            rusage before{};
            getrusage(RUSAGE_THREAD, &before);
            const auto start = std::chrono::steady_clock::now();
            ctx.save();
            const double ms = millisecondsSince(start);
            rusage after{};
            getrusage(RUSAGE_THREAD, &after);
            saves.add(ms);
            state.PauseTiming();
            QByteArray now = journalSalt(walPath);
            const bool restarted = now != salt;
            if (restarted) {
                ++restarts;
                longestRestartMs = std::max(longestRestartMs, ms);
                salt = std::move(now);
            }
            journalPeakBytes = std::max(journalPeakBytes, QFileInfo(walPath).size());
            slowest.push_back({ms, restarted, after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw});
            QCoreApplication::processEvents();

            // The floor, right after, in the same state of the store and the machine.
            const auto floorStart = std::chrono::steady_clock::now();
            if (!floor.update(twin->persistentId(), content, delta))
                state.SkipWithError("a floor update failed");
            floorUpdates.add(millisecondsSince(floorStart));
            salt = journalSalt(walPath);
            state.ResumeTiming();
        }
        state.PauseTiming();
        answer->setStatus(MessageStatus::Done);
        ctx.save();
        // The person reads the answer before asking again: the store is idle.
        QThread::msleep(kReadingPauseMs);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }

    saves.report(state, {50, 99}, "save_");
    floorUpdates.report(state, {50, 99}, "floor_");
    state.counters["journal_restarts"] = double(restarts);
    state.counters["longest_restart_ms"] = longestRestartMs;
    state.counters["journal_peak_mb"] = double(journalPeakBytes) / (1024.0 * 1024.0);
    state.counters["checkpoints"] = double(container->checkpointsCompleted() - checkpointsBefore);
    if (qEnvironmentVariableIsSet("ORU_BENCH_SLOWEST")) {
        std::sort(slowest.begin(), slowest.end(), [](const Slow &a, const Slow &b) { return a.ms > b.ms; });
        for (size_t i = 0; i < std::min<size_t>(12, slowest.size()); ++i)
            std::fprintf(stderr, "  slow save %.2f ms%s (slept %ld, preempted %ld)\n", slowest[i].ms,
                         slowest[i].restarted ? ", started the journal over" : "", slowest[i].waits,
                         slowest[i].preempted);
    }
}

} // namespace

// Delta sizes in characters: a typical token chunk and a larger network chunk.
BENCHMARK(BM_SaveStreamedAnswer)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(5));

ORU_QT_BENCHMARK_MAIN();
