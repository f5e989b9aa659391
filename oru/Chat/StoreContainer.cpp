/*
 * Opens the chat store, tidies it at launch and compares texts line by line. Opening retries a
 * busy store, moves a damaged one aside to start afresh, and turns other store errors into a
 * sentence for the person; StoreOpening does this on a worker thread and hands the outcome back to
 * its own. The launch clean-up removes expired data and reaches other parts of the application
 * through replaceable hooks, whose failures are logged and passed over. Notices are shared between
 * threads under a mutex, while the memory-work flags have no lock and rely on being used from one
 * thread.
 */
#include "oru/Chat/StoreContainer.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QThread>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcStoreContainer, "ai.quoril.oru.chat-store")

namespace StoreContainer {

namespace {

// Written by whichever thread opened the store last; read by the shell.
QMutex s_noticeMutex;
bool s_movedAside = false;
QString s_notice;
// One run of the memory work is active at a time. A request that arrives meanwhile sets only the
// second flag, and the active run then goes round once more.
bool s_memoryRunning = false;
bool s_memoryAgain = false;

bool pathExists(const QString &path)
{
    // lstat does not follow links, so a dangling symbolic link still counts as present and its
    // name as taken.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

const QStringList &journalSuffixes()
{
    // The empty suffix stands for the store file itself. SQLite can hold committed changes in the
    // -wal file that are not yet in the main file, so the three belong together and have to move
    // under one name.
    static const QStringList suffixes{QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
    return suffixes;
}

// Moves the store file and its journal files to one dated name beside them.
// All or nothing: on a failure the files already moved are moved back.
std::optional<QStringList> moveAside(const QString &storePath, const QDateTime &now)
{
    // UTC keeps the stamp independent of the machine's time zone, and the quoted T and Z come out
    // as plain letters.
    const QString stamp = now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString base = storePath + QLatin1String(kMovedAsideInfix) + stamp;
    // A base name is taken as soon as one of the three files exists under it, so files of two
    // moves do not mix. The first try has no number, the next ends in "-2", then "-3".
    for (int n = 2; n < 1000; ++n) {
        bool taken = false;
        for (const QString &suffix : journalSuffixes())
            taken = taken || pathExists(base + suffix);
        if (!taken)
            break;
        base = storePath + QLatin1String(kMovedAsideInfix) + stamp + QLatin1Char('-') + QString::number(n);
    }
    QList<std::pair<QString, QString>> moved;
    for (const QString &suffix : journalSuffixes()) {
        const QString from = storePath + suffix;
        // Journal files need not exist. When none of the three is there, the result is an empty
        // list, which differs from the absent value that reports a failure.
        if (!pathExists(from))
            continue;
        const FileOps::Result r = FileOps::renameExclusive(from, base + suffix);
        if (!r) {
            qCWarning(lcStoreContainer) << "could not move an unreadable store file aside; errno" << r.error;
            for (auto it = moved.crbegin(); it != moved.crend(); ++it)
                FileOps::renameExclusive(it->second, it->first);
            return std::nullopt;
        }
        moved.append({from, base + suffix});
    }
    QStringList out;
    for (const auto &m : std::as_const(moved))
        out.append(m.second);
    return out;
}

// Opens, retrying a busy or locked store. Throws the last ModelStoreError.
void recordNotice(bool movedAside, const QString &notice)
{
    QMutexLocker lock(&s_noticeMutex);
    // The flag is sticky while the notice is replaced. After a later opening without anything to
    // report, storeNotice() is absent but movedAsideNotice() still answers.
    s_movedAside = s_movedAside || movedAside;
    s_notice = notice;
}

// A store that opened but cannot keep changes is used read-only, and the
// person is told why nothing they do will be kept.
void noteReadOnly(OpenedStore &out)
{
    out.readOnly = out.container->isReadOnly();
    if (out.readOnly) {
        const QString sentence = QStringLiteral("Your chats can be read but not saved: %1. Anything you change "
                                                "now will be lost when O.ru quits.")
                                     .arg(out.container->readOnlyReason());
        // A notice about a store moved aside may already be here; the read-only sentence is added
        // to it so the person learns of both.
        out.notice = out.notice.isEmpty() ? sentence : out.notice + QStringLiteral(". ") + sentence;
    }
    // Runs for writable stores too, since this is where the outcome of an opening on disk reaches
    // storeNotice().
    recordNotice(out.movedAside, out.notice);
}

// Only transient errors are retried. Any other error, or the one from the last attempt, goes to
// the caller unchanged, so that isDamage and notOpened can judge it by its kind.
std::shared_ptr<ModelContainer> openWithRetry(const QString &path, const ModelSchema &schema, const OpenOptions &options)
{
    ModelContainer::Options containerOptions;
    containerOptions.busyTimeoutMs = options.busyTimeoutMs;
    containerOptions.clock = options.clock;
    // Zero or a negative number still means one attempt.
    const int attempts = std::max(1, options.attempts);
    for (int attempt = 1;; ++attempt) {
        try {
            return ModelContainer::open(path, schema, containerOptions);
        } catch (const ModelStoreError &e) {
            if (!e.isTransient() || attempt >= attempts)
                throw;
            qCInfo(lcStoreContainer) << "the store is busy; trying again, attempt" << attempt + 1;
            // Without a callback the pause grows with each attempt and blocks the calling thread:
            // three attempts wait 100 ms and then 200 ms.
            if (options.waitBeforeRetry)
                options.waitBeforeRetry(attempt);
            else
                QThread::msleep(100 * unsigned(attempt));
        }
    }
}

// Only a store that is really damaged, or not a store of ours at all, is
// moved aside. Permissions, a read-only place, a newer version, a full disk
// or a busy store say nothing bad about the chats in it.
bool isDamage(const ModelStoreError &e)
{
    return e.kind() == ModelStoreError::Kind::Corrupt || e.kind() == ModelStoreError::Kind::Schema;
}

// The sentence for the person when the store is left alone and not opened.
StoreUnavailableError notOpened(const ModelStoreError &e, const QString &path)
{
    using Reason = StoreUnavailableError::Reason;
    // Transience is tested before the kind, so a busy store gets the advice to close the other
    // program whatever kind the error has. Kinds without a sentence of their own end as Other.
    if (e.isTransient())
        return {Reason::Busy, QStringLiteral("Your chats could not be opened because another program is using "
                                             "the chat store at %1. Close it and open O.ru again.")
                                  .arg(path)};
    if (e.kind() == ModelStoreError::Kind::NewerSchema)
        return {Reason::NewerVersion, QStringLiteral("Your chats at %1 were saved by a newer version of O.ru. "
                                                     "They are left as they are; install the newer version of "
                                                     "O.ru to open them.")
                                          .arg(path)};
    if (e.kind() == ModelStoreError::Kind::ReadOnly || e.kind() == ModelStoreError::Kind::CannotOpen)
        return {Reason::NotAllowed, QStringLiteral("Your chats could not be opened: %1.").arg(e.message())};
    return {Reason::Other, QStringLiteral("Your chats at %1 could not be opened: %2.").arg(path, e.message())};
}

// Runs one step of the launch clean-up that belongs to another part of the
// application. A step that throws is logged and passed over, so the clean-up
// goes on with its other steps and never stops the launch.
template<class Step>
void runGuarded(const char *what, Step &&step)
{
    try {
        step();
    } catch (const std::exception &e) {
        qCWarning(lcStoreContainer) << what << "failed during the launch clean-up:" << e.what();
    } catch (...) {
        qCWarning(lcStoreContainer) << what << "failed during the launch clean-up";
    }
}

} // namespace

// This form can express only two reasons: Busy for a transient failure, Other for the rest.
StoreUnavailableError::StoreUnavailableError(const QString &message, bool transient)
    : std::runtime_error(message.toStdString())
    , m_reason(transient ? Reason::Busy : Reason::Other)
{
}

StoreUnavailableError::StoreUnavailableError(Reason reason, const QString &message)
    : std::runtime_error(message.toStdString())
    , m_reason(reason)
{
}

QList<const EntityDescription *> applicationModelTypes()
{
    return {&Conversation::entityDescription(), &Message::entityDescription(), &WorkspaceItem::entityDescription(),
            &LinkedConnection::entityDescription()};
}

ModelSchema makeSchema(const QList<const EntityDescription *> &types)
{
    ModelSchema schema;
    schema.version = QString::fromLatin1(kSchemaVersion);
    // Only the pointers are copied, so the entity descriptions must outlive the schema.
    schema.entities = types;
    return schema;
}

QString defaultStorePath()
{
    return AppPaths::applicationSupport() + QLatin1Char('/') + QLatin1String(kStoreFileName);
}

// A store in memory is returned at once, without recording a notice. A store on disk is opened,
// and only damage leads on to moving it aside and opening a second time; a failure of that second
// opening is thrown and does not cause another move.
OpenedStore makeModelContainer(const QList<const EntityDescription *> &types, bool inMemory, const OpenOptions &options)
{
    const ModelSchema schema = makeSchema(types);
    OpenedStore out;
    if (inMemory) {
        try {
            out.container = ModelContainer::openInMemory(schema);
        } catch (const ModelStoreError &e) {
            throw StoreUnavailableError(QStringLiteral("the in-memory store could not be made: %1").arg(e.message()),
                                        false);
        }
        return out;
    }

    QString path = options.storePath;
    // An empty path means the default place. Finding that folder can fail as well, and is then
    // reported as Other because the transient flag is false.
    if (path.isEmpty()) {
        try {
            path = defaultStorePath();
        } catch (const std::exception &e) {
            throw StoreUnavailableError(QStringLiteral("no folder for the store: %1").arg(QString::fromUtf8(e.what())),
                                        false);
        }
    }

    try {
        out.container = openWithRetry(path, schema, options);
        noteReadOnly(out);
        return out;
    } catch (const ModelStoreError &e) {
        if (!isDamage(e)) {
            qCWarning(lcStoreContainer) << "the store could not be opened and is left as it is:" << e.what();
            throw notOpened(e, path);
        }
        qCWarning(lcStoreContainer) << "the store is damaged; moving it aside:" << e.what();
    }

    const auto moved = moveAside(path, readClock(options.clock));
    if (!moved)
        throw StoreUnavailableError(StoreUnavailableError::Reason::Other,
                                    QStringLiteral("Your chats at %1 are damaged and could not be moved aside to "
                                                   "start a new chat store.")
                                        .arg(path));
    // When there was nothing to move, the fresh opening still goes ahead, but the person is not
    // told that a store was moved aside.
    out.movedAside = !moved->isEmpty();
    out.movedAsidePaths = *moved;
    try {
        out.container = openWithRetry(path, schema, options);
    } catch (const ModelStoreError &e) {
        qCWarning(lcStoreContainer) << "a fresh store could not be opened either:" << e.what();
        throw notOpened(e, path);
    }
    // Set once the fresh store is open and before noteReadOnly, which may extend the notice and
    // then records it.
    if (out.movedAside)
        out.notice = QString::fromLatin1(kMovedAsideNotice);
    noteReadOnly(out);
    return out;
}

std::optional<QString> movedAsideNotice()
{
    QMutexLocker lock(&s_noticeMutex);
    if (!s_movedAside)
        return std::nullopt;
    return QString::fromLatin1(kMovedAsideNotice);
}

std::optional<QString> storeNotice()
{
    QMutexLocker lock(&s_noticeMutex);
    if (s_notice.isEmpty())
        return std::nullopt;
    return s_notice;
}

// ---------------------------------------------------------------- opening off the interface thread

StoreOpening::StoreOpening(const QList<const EntityDescription *> &types, const OpenOptions &options, QObject *parent)
    : QObject(parent)
{
    // Taken in the constructor, on the creating side, because the worker needs to know which
    // thread the main context is to belong to.
    QThread *const home = thread();
    QPointer<StoreOpening> self(this);
    // The types and options are copied into the worker, since the caller's references may be gone
    // before it has finished.
    m_worker = QThread::create([self, home, types, options] {
        OpenedStore result;
        std::optional<StoreUnavailableError> error;
        try {
            result = makeModelContainer(types, false, options);
            // Done on the worker before the result is posted, so finish() receives a container
            // whose main context has already been moved.
            result.container->moveMainContextToThread(home);
        } catch (const StoreUnavailableError &e) {
            error = e;
        } catch (const std::exception &e) {
            // An exception that left the thread function would end the program, so unexpected ones
            // also become an error that finish() can report.
            qCWarning(lcStoreContainer) << "opening the store failed unexpectedly:" << e.what();
            error = StoreUnavailableError(StoreUnavailableError::Reason::Other,
                                          QStringLiteral("Your chats could not be opened: %1.")
                                              .arg(QString::fromUtf8(e.what())));
        }
        // The outcome hops back to the interface thread; if the opening is
        // gone by then, Qt drops it there.
        QMetaObject::invokeMethod(
            self.data(), [self, result, error] { if (self) self->finish(result, error); }, Qt::QueuedConnection);
    });
    m_worker->setObjectName(QStringLiteral("store-opening"));
    m_worker->start();
}

StoreOpening::~StoreOpening()
{
    // Waits for the worker to end, because a running thread must not be deleted. This can block
    // for as long as the opening and its retries take.
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

std::optional<StoreUnavailableError::Reason> StoreOpening::errorReason() const
{
    if (!m_error)
        return std::nullopt;
    return m_error->reason();
}

void StoreOpening::finish(OpenedStore result, std::optional<StoreUnavailableError> error)
{
    m_result = std::move(result);
    m_error = std::move(error);
    // The error alone decides the state. Result, error and state are all set before ready() is
    // emitted, so a listener can read them at once.
    m_state = m_error ? State::Failed : State::Ready;
    emit ready();
}

// ---------------------------------------------------------------- hooks

Hooks &hooks()
{
    // One set of hooks serves the whole process, made on first use. Callers get a reference, so a
    // hook they set is seen by later calls, and a hook left unset is skipped where it would be
    // used.
    static Hooks h;
    return h;
}

void resetHooks()
{
    hooks() = Hooks();
}

// ---------------------------------------------------------------- clean-up

void pruneExpiredConversations(ModelContext &context, const std::shared_ptr<ModelContainer> &container,
                               const Clock &clock)
{
    // The order of the steps matters: side data is forgotten while the conversations still exist,
    // deletions and cleared texts are saved together, and orphans are pruned last, against what
    // the store then holds.
    const Hooks &h = hooks();
    if (h.chatIndexIsInert) {
        // When the index's state cannot be read, nothing is touched this time.
        bool inert = true;
        // The flag starts as true, so a hook that throws has the same effect as one that reports
        // an inert index.
        runGuarded("reading the chat index state", [&] { inert = h.chatIndexIsInert(); });
        // Leaves out the whole clean-up, including document texts, pending memory work, errands
        // and drafts.
        if (inert)
            return;
    }
    // One reading of the clock serves both the fetch and the deletion. With two readings, a
    // conversation that expired in between would be deleted without its side data being forgotten.
    const QDateTime now = readClock(clock);

    QSet<QUuid> expired;
    try {
        for (const auto &c : context.fetch(FetchDescriptor<Conversation>(Conversation::expiredPredicate(now))))
            expired.insert(c->id());
    } catch (const std::exception &e) {
        qCWarning(lcStoreContainer) << "expired conversations could not be read:" << e.what();
    }
    // Must come before removeAll: the hook gets the ids together with a context that still has the
    // conversations.
    if (!expired.isEmpty() && h.forgetConversationSideData)
        runGuarded("forgetting side data", [&] { h.forgetConversationSideData(expired, context); });

    try {
        context.removeAll(Conversation::expiredPredicate(now));
    } catch (const std::exception &e) {
        qCWarning(lcStoreContainer) << "expired conversations could not be deleted:" << e.what();
    }

    // Comes before the save, so the cleared texts are kept, or rolled back, together with the
    // deletions.
    clearDocumentTexts(context);

    // Started after the clean-up has returned control, never awaited.
    if (container && QCoreApplication::instance()) {
        // The application object is the receiver, so the work runs on its thread once the event
        // loop gets to it. The captured pointer keeps the container alive until then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [container] {
                auto task = finishPendingMemoryWork(container);
                Q_UNUSED(task);
            },
            Qt::QueuedConnection);
    }

    if (h.pruneExpiredTranscriptionJobs)
        runGuarded("pruning transcription jobs", [&] { h.pruneExpiredTranscriptionJobs(); });

    if (!context.trySave()) {
        // Undo the pending deletions so what follows sees the store as it is;
        // the conversations are tried again at the next launch.
        runGuarded("undoing the unsaved clean-up", [&] { context.rollback(); });
    }

    // Reads the ids after the save or the rollback. When the deletions were rolled back, the
    // expired conversations are in the set again and keep their errands and drafts.
    pruneOrphanedErrandsAndDrafts(context, clock);
}

int clearDocumentTexts(ModelContext &context)
{
    // Only changes the objects and returns how many there were, or 0 when an error stops it.
    // Saving is left to the caller.
    try {
        const auto messages = context.fetch(FetchDescriptor<Message>(Message::hasDocumentTextPredicate()));
        for (const auto &m : messages)
            m->setDocText(std::nullopt);
        return int(messages.size());
    } catch (const std::exception &e) {
        qCWarning(lcStoreContainer) << "document texts could not be read:" << e.what();
        return 0;
    }
}

bool pruneOrphanedErrandsAndDrafts(ModelContext &context, const Clock &clock)
{
    // The ids form a list of what to keep: the hooks get the conversations that exist, not the
    // ones that are gone.
    QSet<QUuid> ids;
    try {
        // Only the ids are read, in their order: the walk then reads the
        // small index of the ids alone, not every conversation row, and makes
        // no object of them (this runs at every launch, over the whole
        // history).
        const FetchDescriptor<Conversation> byId(ModelPredicate<Conversation>::all(),
                                                 {{Conversation::Key::id, SortOrder::Forward}});
        const QList<QVariantList> rows = context.fetchValues(byId, {Conversation::Key::id.index});
        ids.reserve(rows.size());
        for (const QVariantList &values : rows)
            ids.insert(ModelValues::fromStorage<QUuid>(values.at(0)));
    } catch (const std::exception &e) {
        qCWarning(lcStoreContainer) << "conversations could not be read; errands and drafts are kept:" << e.what();
        // With an empty or partial set, errands and drafts of living conversations would look
        // orphaned, so neither hook is called after a failed read.
        return false;
    }
    const Hooks &h = hooks();
    if (h.pruneErrands)
        runGuarded("pruning errands", [&] { h.pruneErrands(readClock(clock), ids); });
    if (h.retainDrafts)
        runGuarded("pruning drafts", [&] { h.retainDrafts(ids); });
    // True means that the ids could be read; a hook that threw was logged and does not change the
    // answer.
    return true;
}

// The container is taken by value so that the coroutine keeps its own share while suspended. A
// reference could dangle once the caller has returned.
QCoro::Task<void> finishPendingMemoryWork(std::shared_ptr<ModelContainer> container)
{
    if (!container)
        co_return;
    if (s_memoryRunning) {
        s_memoryAgain = true;
        co_return;
    }
    s_memoryRunning = true;
    do {
        // Cleared before the hook is awaited. Clearing it afterwards would lose a request that
        // came in during the wait.
        s_memoryAgain = false;
        // The hook is copied for each round, so replacing or resetting the hooks during the wait
        // does not destroy the function that is running, and a new one is picked up in the next
        // round.
        const auto hook = hooks().finishPendingMessages;
        if (hook) {
            try {
                co_await hook(container->mainContext());
            } catch (const std::exception &e) {
                qCWarning(lcStoreContainer) << "pending memory work failed:" << e.what();
            } catch (...) {
                // Whatever the work throws, the runner is free again afterwards.
                qCWarning(lcStoreContainer) << "pending memory work failed";
            }
        }
    } while (s_memoryAgain);
    s_memoryRunning = false;
}

bool memoryWorkRunning()
{
    return s_memoryRunning;
}

// ---------------------------------------------------------------- helpers

QString greetingForHour(int hour)
{
    // Both ends of each range count: 11 is still morning and 17 still afternoon. Hours 18 to 23
    // and 0 to 4 fall through to evening, as does the -1 that Qt gives for an invalid time.
    if (hour >= 5 && hour <= 11)
        return QStringLiteral("Good morning");
    if (hour >= 12 && hour <= 17)
        return QStringLiteral("Good afternoon");
    return QStringLiteral("Good evening");
}

QString greetingForTimeOfDay()
{
    return greetingForHour(QDateTime::currentDateTime().time().hour());
}

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Rewrites a task-list checkbox so that checked and unchecked items compare equal.
QString uncheck(const QString &line)
{
    // "  - [x]  Buy milk" becomes "  - [ ] Buy milk": indent and marker are kept, the box is
    // emptied and the blanks around it become one space each. A line without a box is returned
    // unchanged.
    qsizetype i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    const qsizetype indentEnd = i;

    // A list marker counts only when a space or tab follows it.
    qsizetype markerEnd = indentEnd;
    qsizetype boxAt = indentEnd;
    {
        qsizetype j = indentEnd;
        if (j < line.size() && (line[j] == QLatin1Char('-') || line[j] == QLatin1Char('*') || line[j] == QLatin1Char('+'))) {
            ++j;
        } else {
            // A numbered marker is digits followed by "." or ")", as in "12." or "3)". Digits
            // without either, as in "12 eggs", put j back to the indent, which means no marker.
            const qsizetype digitsStart = j;
            while (j < line.size() && line[j] >= QLatin1Char('0') && line[j] <= QLatin1Char('9'))
                ++j;
            if (j > digitsStart && j < line.size() && (line[j] == QLatin1Char('.') || line[j] == QLatin1Char(')')))
                ++j;
            else
                j = indentEnd;
        }
        // In "-[x] Milk" no blank follows the dash, so boxAt stays on the dash and the line is not
        // taken for a checkbox.
        if (j > indentEnd && j < line.size() && isBlank(line[j])) {
            markerEnd = j;
            while (j < line.size() && isBlank(line[j]))
                ++j;
            boxAt = j;
        }
    }

    // The length test comes first so that all three box characters can be read. A box with no list
    // marker in front of it counts as well.
    const bool box = boxAt + 2 < line.size() && line[boxAt] == QLatin1Char('[')
                     && (line[boxAt + 1] == QLatin1Char(' ') || line[boxAt + 1] == QLatin1Char('x')
                         || line[boxAt + 1] == QLatin1Char('X'))
                     && line[boxAt + 2] == QLatin1Char(']');
    if (!box)
        return line;
    qsizetype rest = boxAt + 3;
    while (rest < line.size() && isBlank(line[rest]))
        ++rest;
    return line.left(markerEnd) + QLatin1String(" [ ] ") + line.mid(rest);
}

} // namespace

QStringList normalisedLines(const QString &text)
{
    QString unified = text;
    // Both kinds of carriage return end as a plain line feed, so texts that differ only in their
    // line endings give the same lines.
    unified.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList out;
    for (QString piece : unified.split(QLatin1Char('\n'), Qt::KeepEmptyParts)) {
        qsizetype end = piece.size();
        // Only the end of a line is trimmed. Indentation stays, so two lines that differ in it do
        // not compare equal.
        while (end > 0 && (isBlank(piece[end - 1]) || piece[end - 1] == QLatin1Char('\r')))
            --end;
        piece.truncate(end);
        // Tested after the trimming, so lines of nothing but spaces or tabs are dropped along with
        // empty ones.
        if (piece.isEmpty())
            continue;
        out.append(uncheck(piece));
    }
    return out;
}

int unmatchedLineCount(const QString &text, const QString &other)
{
    // Counts how often each line occurs, so that one line in the other text can match only one
    // line here. For "a, a, b" against "a, c" the first "a" matches, and the second "a" and "b"
    // give 2. The measure is not symmetric: the other way round only "c" is unmatched, giving 1.
    // The order of the lines plays no part.
    QHash<QString, int> available;
    for (const QString &line : normalisedLines(other))
        ++available[line];
    int unmatched = 0;
    for (const QString &line : normalisedLines(text)) {
        auto it = available.find(line);
        if (it != available.end() && it.value() > 0)
            --it.value();
        else
            ++unmatched;
    }
    return unmatched;
}

} // namespace StoreContainer
