/*
 * Runs the moves of the notes folder as coroutines around the store's blocking work, one at a time
 * through the claim in m_moving. Linking goes from startLink() through linkFlow() and run() to
 * linkFolder(); going back goes through unlinkFlow() to useAppStorage(), which makes the claim
 * itself. Failures of the store's work become notices, and an empty result means there is nothing
 * to tell. Screens are held weakly, so a move finishes without the one that started it. The wash
 * generation is read before the first wait, so that it belongs to the moment of the request.
 */
#include "oru/Interface/Memory/Notes/MemoryFolderMoves.h"

#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Async.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(folderMovesLog, "oru.memory.moves")

MemoryFolderMoves *g_installed = nullptr;

// Owns its copy of the folder for as long as the store needs it; the store itself is only pointed
// to and must outlive the step.
struct LinkStep
{
    MemoryStore *store;
    QString folder;
    qint64 generation;
    void operator()() const { store->linkFolder(folder, generation); }
};

struct UnlinkStep
{
    MemoryStore *store;
    qint64 generation;
    MemoryStore::Unlinked operator()() const { return store->unlinkFolder(generation); }
};

// The link as the operation `run` awaits; a named callable, so the task it
// makes owns copies of what it needs.
struct LinkOperation
{
    MemoryStore *store;
    QString folder;
    qint64 generation;
    QCoro::Task<MemoryFolderMoves::Result> operator()() const
    {
        return MemoryFolderMoves::linkFolder(store, folder, generation);
    }
};

// Calls the screen's callbacks only while the screen is there.
MemoryFolderMoves::Working guarded(QPointer<QObject> screen, MemoryFolderMoves::Working working)
{
    // The wrapper is never empty, even around an empty `working`, so a caller's own test for a
    // callback passes and the real test is made here at each call.
    return [screen, working = std::move(working)](std::optional<QString> text) {
        if (screen && working)
            working(std::move(text));
    };
}

// Parameters are taken by value because startLink() returns at the first wait, while this goes on.
QCoro::Task<void> linkFlow(MemoryFolderMoves *moves, QPointer<QObject> screen, MemoryStore *store, QString folder,
                           MemoryFolderMoves::Working working, MemoryFolderMoves::Noticed noticed)
{
    const qint64 generation = store->washGeneration();
    const LinkOperation operation{store, folder, generation};
    // A refused move comes back this way too: the busy notice reaches the screen, and the working
    // text that startLink() already showed is cleared below.
    const MemoryFolderMoves::Result result =
        co_await moves->run(MemoryFolderMoves::Direction::linking, MemoryFolderMoves::Operation(operation));
    if (!screen)
        co_return;
    if (noticed)
        noticed(result);
    // Tested a second time, as the notice callback may have closed the screen.
    if (screen && working)
        working(std::nullopt);
}

QCoro::Task<void> unlinkFlow(MemoryFolderMoves *moves, QPointer<QObject> screen, MemoryStore *store,
                             MemoryFolderMoves::Working working, MemoryFolderMoves::Noticed noticed)
{
    // The working text is already cleared when this returns, so here the notice comes after it; in
    // linkFlow() it comes before.
    const MemoryFolderMoves::Result result = co_await moves->useAppStorage(store, guarded(screen, std::move(working)));
    if (screen && noticed)
        noticed(result);
}

} // namespace

MemoryFolderMoves::MemoryFolderMoves(QObject *parent) : QObject(parent) {}

MemoryFolderMoves::~MemoryFolderMoves()
{
    // Only the installed instance clears the pointer; destroying another one must not remove it.
    if (g_installed == this)
        g_installed = nullptr;
}

MemoryFolderMoves &MemoryFolderMoves::shared()
{
    assertMainThread("MemoryFolderMoves::shared");
    if (g_installed)
        return *g_installed;
    // Kept apart from g_installed, so installing another instance and taking it away leaves this
    // one and its claim untouched.
    static MemoryFolderMoves *fallback = new MemoryFolderMoves();
    return *fallback;
}

void MemoryFolderMoves::install(MemoryFolderMoves *moves)
{
    g_installed = moves;
}

QString MemoryFolderMoves::movingName() const
{
    if (!m_moving)
        return QString();
    return *m_moving == Direction::linking ? QStringLiteral("linking") : QStringLiteral("unlinking");
}

void MemoryFolderMoves::setMoving(std::optional<Direction> moving)
{
    if (moving == m_moving)
        return;
    m_moving = moving;
    emit movingChanged();
}

QCoro::Task<MemoryFolderMoves::Result> MemoryFolderMoves::run(Direction direction, Operation operation)
{
    // Tested and claimed before anything is awaited: a second move started
    // anywhere meanwhile finds the claim.
    if (m_moving)
        co_return MemoryNotice{kStillMoving, std::nullopt};
    setMoving(direction);
    // This object may be destroyed during the wait. After it, only locals and static members are
    // used until this pointer has been tested.
    const QPointer<MemoryFolderMoves> self(this);
    Result result;
    try {
        // `operation` is a by-value parameter and lives in this coroutine's frame, so the callable
        // outlasts the task it makes.
        result = co_await operation();
    } catch (...) {
        // The operations turn their failures into notices; anything else
        // still ends the move rather than leave every later move refused.
        qCWarning(folderMovesLog) << "a move of the notes folder failed unexpectedly:"
                                  << failureForLog(std::current_exception());
        result = MemoryNotice::fromFailure(std::current_exception(), kLinkFallback);
    }
    if (self)
        self->setMoving(std::nullopt);
    co_return result;
}

// Only turns the outcome into a notice. It neither tests nor sets the claim, which is why
// linkFlow() passes it through run().
QCoro::Task<MemoryFolderMoves::Result> MemoryFolderMoves::linkFolder(MemoryStore *store, QString folder,
                                                                     qint64 generation)
{
    try {
        const LinkStep step{store, folder, generation};
        co_await store->runAfterRecovery(step);
    } catch (...) {
        qCWarning(folderMovesLog) << "the notes did not move to the chosen folder:"
                                  << failureForLog(std::current_exception());
        co_return MemoryNotice::fromFailure(std::current_exception(), kLinkFallback);
    }
    co_return std::nullopt;
}

QCoro::Task<MemoryFolderMoves::Result> MemoryFolderMoves::useAppStorage(MemoryStore *store, Working working)
{
    const qint64 generation = store->washGeneration();
    if (m_moving)
        co_return MemoryNotice{kStillMoving, std::nullopt};
    // Claimed here rather than in run(), so that the copying text appears after the claim is made
    // and before the wait.
    setMoving(Direction::unlinking);
    if (working)
        working(kUnlinkingText);
    const QPointer<MemoryFolderMoves> self(this);
    Result result;
    try {
        const UnlinkStep step{store, generation};
        const MemoryStore::Unlinked done = co_await store->runAfterRecovery(step);
        // The folder could not be reached and was let go without copying:
        // the person must know their notes stayed in it.
        if (done == MemoryStore::Unlinked::nothingCopied)
            result = MemoryNotice{QString::fromUtf8(MemoryStore::kNothingCopiedBack), std::nullopt};
    } catch (...) {
        qCWarning(folderMovesLog) << "the notes did not go back to this app:" << failureForLog(std::current_exception());
        result = unlinkFailure(std::current_exception());
    }
    // Needs no test of `self`, because the callback lives in the coroutine's frame. It runs on
    // success and failure alike.
    if (working)
        working(std::nullopt);
    if (self)
        self->setMoving(std::nullopt);
    co_return result;
}

MemoryNotice MemoryFolderMoves::unlinkFailure(const std::exception_ptr &failure)
{
    // The store's errors describe themselves; the sentence of the failure
    // comes after the one that says the folder stays linked.
    const MemoryNotice described = MemoryNotice::fromFailure(failure, QString());
    // The empty fallback given above marks a failure that has no words of its own; the fixed
    // sentence then stands alone.
    if (described.text.isEmpty())
        return MemoryNotice{kUnlinkFailed, std::nullopt};
    // A description "The disk is full." becomes "Your notes could not all be copied back, so the
    // folder is still linked. The disk is full." The untitled wording, if there is one, gets the
    // same lead, so both say that the folder stays linked.
    const QString lead = kUnlinkFailed + u' ';
    std::optional<QString> untitled;
    if (described.untitled)
        untitled = lead + *described.untitled;
    return MemoryNotice{lead + described.text, untitled};
}

void MemoryFolderMoves::startLink(QObject *screen, MemoryStore *store, const QString &folder, Working working,
                                  Noticed noticed)
{
    // Shown before the claim is tested, so it may appear briefly for a move that is then refused.
    if (working)
        working(kLinkingText);
    linkFlow(this, QPointer<QObject>(screen), store, folder, std::move(working), std::move(noticed));
}

void MemoryFolderMoves::startUseAppStorage(QObject *screen, MemoryStore *store, Working working, Noticed noticed)
{
    // No text is shown here: useAppStorage() does that once the move is accepted.
    unlinkFlow(this, QPointer<QObject>(screen), store, std::move(working), std::move(noticed));
}
