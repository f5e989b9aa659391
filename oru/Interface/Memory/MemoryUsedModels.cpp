/*
 * Decides whether an answer gets a memory line and builds the sheet behind it. The line model
 * follows one message, keeps its text and record in step, and hands a copy of the record to a new
 * sheet when opened. The sheet turns that record into rows through MemoryUsed::details and marks
 * each title by comparing it with m_existing, the folder's titles as last read. loadExisting()
 * refills m_existing at construction and after each store revision, a newer read cancelling the
 * older. openTitle() reads the titles once more before it lets a note open, so a click does not
 * rely on the marks on display.
 */
#include "oru/Interface/Memory/MemoryUsedModels.h"

#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Memory/MemorySidebar.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QLoggingCategory>
#include <QTimeZone>

#include <mutex>
#include <utility>

namespace {

const QLoggingCategory &memoryUsedModelsLog()
{
    return ORU_LOG_APP("memory.used");
}

QString presenceName(MemoryUsed::Presence presence)
{
    // The unknown case leaves the switch for the shared return, which also covers a value outside
    // the enumerators.
    switch (presence) {
    case MemoryUsed::Presence::here:
        return QStringLiteral("here");
    case MemoryUsed::Presence::gone:
        return QStringLiteral("gone");
    case MemoryUsed::Presence::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// The existing-titles lookup as a named step for the store's worker.
struct ExistingTitlesLookup
{
    MemoryStore *store;
    std::optional<QString> titlesFolder;

    std::optional<QStringList> operator()(CancelToken token) const
    {
        token.throwIfCancelled();
        return MemoryUsedSheetModel::existingTitles(*store, titlesFolder);
    }
};

// Maps one presence to the whole look of a row. For a title "Plan", here gives accent ink, a
// strong face and a row that opens; gone gives faint ink and the accessible name "Plan, no longer
// exists"; unknown gives plain ink, no detail and a row that does not open.
QVariantMap titleEntry(const QString &title, int index, MemoryUsed::Presence presence)
{
    const bool here = presence == MemoryUsed::Presence::here;
    const bool gone = presence == MemoryUsed::Presence::gone;
    const QString detail = gone ? QStringLiteral("no longer exists") : QString();
    return {
        {QStringLiteral("kind"), QStringLiteral("title")},
        {QStringLiteral("text"), title},
        {QStringLiteral("index"), index},
        {QStringLiteral("presence"), presenceName(presence)},
        {QStringLiteral("opens"), here},
        {QStringLiteral("ink"), here ? QStringLiteral("accent") : gone ? QStringLiteral("inkFaint") : QStringLiteral("ink")},
        {QStringLiteral("strong"), here},
        {QStringLiteral("detail"), detail},
        {QStringLiteral("accessibleName"), gone ? title + QStringLiteral(", ") + detail : title},
        {QStringLiteral("hint"), here ? QStringLiteral("Opens the note") : QString()},
    };
}

QVariantMap textEntry(const QString &kind, const QString &text)
{
    return {{QStringLiteral("kind"), kind}, {QStringLiteral("text"), text}};
}

} // namespace

// ---------------------------------------------------------------- the sheet

MemoryUsedSheetModel::MemoryUsedSheetModel(MemoryTurnRecord record, MemoryStore *store, MemoryLock *lock,
                                           UserDefaults *settings, QObject *parent)
    : QObject(parent),
      m_record(std::move(record)),
      m_store(store ? store : &MemoryStore::shared()),
      m_lock(lock ? lock : &MemoryLock::shared()),
      m_settings(settings ? settings : &UserDefaults::standard())
{
    connect(m_lock, &MemoryLock::unlockedThisLaunchChanged, this, &MemoryUsedSheetModel::refresh);
    // Every change of the notes reads the titles again; the read under way gives way.
    connect(m_store, &MemoryStore::revisionChanged, this, [this] { startLoading(); });
    // The listing has to exist before the read starts; until that read ends the rows are built
    // with m_existing empty.
    refresh();
    startLoading();
}

MemoryUsedSheetModel::~MemoryUsedSheetModel()
{
    m_loading.cancel();
}

bool MemoryUsedSheetModel::locked() const
{
    return MemoryLock::lockSettingOn(*m_settings) && !(m_lock && m_lock->unlockedThisLaunch());
}

// Rebuilds the listing for the current lock state. The new listing and m_locked are in place
// before either signal, so a handler of lockedChanged that reads entries() gets rows that match
// the lock.
void MemoryUsedSheetModel::refresh()
{
    const bool nowLocked = locked();
    m_listing = MemoryUsed::details(m_record, nowLocked);
    if (nowLocked != m_locked) {
        m_locked = nowLocked;
        emit lockedChanged();
    }
    emit entriesChanged();
}

// Builds the rows anew on each call and works out presence at that moment, which is why
// setExisting() has nothing to update but the signal.
QVariantList MemoryUsedSheetModel::entries() const
{
    QVariantList out;
    if (m_listing.olderAnswer)
        out.append(textEntry(QStringLiteral("note"), QString::fromUtf16(MemoryUsed::kOlderAnswersText)));
    if (!m_listing.titles.isEmpty()) {
        out.append(textEntry(QStringLiteral("heading"), QStringLiteral("Oru used these notes for this answer:")));
        // The index counts titles, not rows: with just the heading above it, the first title is
        // row 1 but carries index 0, the number open() expects.
        for (int i = 0; i < m_listing.titles.size(); ++i)
            out.append(titleEntry(m_listing.titles.at(i), i, presenceOf(m_listing.titles.at(i))));
    }
    if (m_listing.storedLine)
        out.append(textEntry(QStringLiteral("note"), *m_listing.storedLine));
    if (!m_listing.recalled.isEmpty()) {
        out.append(textEntry(QStringLiteral("heading"), QStringLiteral("Oru also read these earlier conversations:")));
        const QLocale locale;
        const QTimeZone zone = QTimeZone::systemTimeZone();
        for (const RecalledConversation &conversation : m_listing.recalled) {
            const QString day = MemoryUsed::displayDate(conversation.date, locale, zone);
            QVariantMap entry = textEntry(QStringLiteral("conversation"), conversation.title);
            entry.insert(QStringLiteral("day"), day);
            entry.insert(QStringLiteral("id"), conversation.conversation);
            entry.insert(QStringLiteral("accessibleName"), conversation.title + QStringLiteral(", ") + day);
            out.append(entry);
        }
    }
    return out;
}

MemoryUsed::Presence MemoryUsedSheetModel::presenceOf(const QString &title) const
{
    return MemoryUsed::presence(title, m_existing);
}

QString MemoryUsedSheetModel::footnote() const
{
    return QStringLiteral("Oru sends only what it used, and O.ru keeps none of it.");
}

QString MemoryUsedSheetModel::closeLabel() const
{
    return QStringLiteral("Close");
}

QString MemoryUsedSheetModel::lockedText() const
{
    return QStringLiteral("Memory is locked. Unlock it to read and edit your notes.");
}

QString MemoryUsedSheetModel::unlockLabel() const
{
    return QStringLiteral("Unlock Memory");
}

QString MemoryUsedSheetModel::lockSymbol() const
{
    return QStringLiteral("lock.fill");
}

void MemoryUsedSheetModel::setExisting(const std::optional<QStringList> &titles)
{
    // An empty optional and an empty list differ here: the first means the titles are not known,
    // the second that the folder was read and holds none.
    if (m_existing == titles)
        return;
    m_existing = titles;
    emit entriesChanged();
}

std::optional<QStringList> MemoryUsedSheetModel::existingTitles(const MemoryStore &store,
                                                                const std::optional<QString> &titlesFolder)
{
    if (!titlesFolder)
        return std::nullopt;
    const MemoryLocation &location = store.location();
    try {
        // Identity and titles are read under one hold of the lock, so both describe the same
        // folder as far as holders of this lock are concerned.
        const std::lock_guard guard(*location.lock);
        // Titles from another folder say nothing about the notes this answer used, even where the
        // names agree, so a mismatch counts as not known.
        if (location.storeIdentity() != *titlesFolder)
            return std::nullopt;
        return location.noteTitles();
    } catch (const std::exception &error) {
        qCInfo(memoryUsedModelsLog()) << "the notes folder's titles could not be read:" << error.what()
                      << "- the used notes show as unknown";
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QStringList>> MemoryUsedSheetModel::readTitles(CancelToken token)
{
    // The store pointer and the folder identity are copied into the coroutine before it waits;
    // nothing of the model is touched after the await.
    QPointer<MemoryStore> store = m_store;
    if (!store)
        co_return std::nullopt;
    const ExistingTitlesLookup lookup{store.data(), m_record.titlesFolder};
    co_return co_await store->runAfterRecovery(lookup, token);
}

QCoro::Task<void> MemoryUsedSheetModel::loadExisting()
{
    m_loading.cancel();
    m_loading = CancelSource();
    const CancelToken token = m_loading.token();
    QPointer<MemoryUsedSheetModel> self(this);
    std::optional<QStringList> titles;
    try {
        titles = co_await readTitles(token);
    } catch (const Cancelled &) {
        co_return; // a newer read (or the sheet's end) took over
    } catch (const std::exception &error) {
        qCInfo(memoryUsedModelsLog()) << "the used notes' presence could not be read:" << error.what() << "- showing them as unknown";
        titles.reset();
    }
    // A read can finish just as a newer one replaces it without throwing Cancelled; without the
    // token check its older titles could overwrite the newer ones.
    if (!self || token.isCancelled())
        co_return;
    // Failed reads count too and arrive here with no titles; superseded ones have already
    // returned.
    ++self->m_readsEnded;
    self->setExisting(titles);
    emit self->existingRead();
}

// Takes the title by value, because the string must outlive the wait and a listing rebuilt in the
// meantime.
QCoro::Task<void> MemoryUsedSheetModel::openTitle(QString title)
{
    QPointer<MemoryUsedSheetModel> self(this);
    std::optional<QStringList> fresh;
    try {
        // The empty token is not tied to m_loading, so a store revision that restarts the
        // background read does not cancel the user's click.
        fresh = co_await readTitles({});
    } catch (const std::exception &error) {
        qCInfo(memoryUsedModelsLog()) << "the notes folder could not be checked before opening a note:" << error.what()
                      << "- opening nothing";
    }
    if (!self)
        co_return;
    // The lock is asked after the wait, not before it, so the answer holds for the moment of
    // opening.
    if (MemoryUsed::presence(title, fresh) == MemoryUsed::Presence::here && !self->locked()) {
        emit self->dismissRequested();
        MemoryNotices::postOpenMemoryNote(title);
        co_return;
    }
    // A note deleted since the last read turns into a gone row here, and a failed check takes the
    // marks back to not known.
    self->setExisting(fresh);
}

void MemoryUsedSheetModel::startLoading()
{
    [[maybe_unused]] auto loading = loadExisting();
}

void MemoryUsedSheetModel::open(int titleIndex)
{
    // With three titles, 0 to 2 pass; an index from a row drawn before the listing shrank is
    // ignored.
    if (titleIndex < 0 || titleIndex >= m_listing.titles.size())
        return;
    [[maybe_unused]] auto opening = openTitle(m_listing.titles.at(titleIndex));
}

void MemoryUsedSheetModel::close()
{
    emit dismissRequested();
}

void MemoryUsedSheetModel::unlock()
{
    if (m_lock)
        m_lock->unlock();
}

// ---------------------------------------------------------------- the line

MemoryUsedLineModel::MemoryUsedLineModel(QObject *parent) : QObject(parent) {}

std::optional<QString> MemoryUsedLineModel::lineFor(const Message &message)
{
    if (!message.isAssistant())
        return std::nullopt;
    // A status text that is none of the known ones does not hide the line.
    if (const auto status = message.status(); status && *status != MessageStatus::Done)
        return std::nullopt;
    return MemoryUsed::line(memoryTurnRecord(message));
}

QObject *MemoryUsedLineModel::message() const
{
    return m_message.data();
}

void MemoryUsedLineModel::setMessage(QObject *message)
{
    // An object of another type casts to null and is treated like clearing the message.
    auto *typed = qobject_cast<Message *>(message);
    if (typed == m_message)
        return;
    // Drops every connection from the old message, the destroyed handler included, so an earlier
    // answer can no longer change this line.
    if (m_message)
        disconnect(m_message, nullptr, this, nullptr);
    m_message = typed;
    if (typed) {
        connect(typed, &Message::roleChanged, this, &MemoryUsedLineModel::refresh);
        connect(typed, &Message::statusRawChanged, this, &MemoryUsedLineModel::refresh);
        connect(typed, &Message::memoryTurnDataChanged, this, &MemoryUsedLineModel::refresh);
        // A message going away is no longer read: the line just goes.
        connect(typed, &QObject::destroyed, this, [this] {
            m_record.reset();
            // The line is emptied before the signal, so handlers already see none; a message that
            // showed no line goes without a signal.
            if (std::exchange(m_line, std::nullopt))
                emit lineChanged();
        });
    }
    // Sent before refresh(), so a handler that reads the text here still gets the previous
    // message's line; lineChanged follows if it differs.
    emit messageChanged();
    refresh();
}

QString MemoryUsedLineModel::hint() const
{
    return QStringLiteral("Show what Oru used");
}

void MemoryUsedLineModel::refresh()
{
    std::optional<QString> line = m_message ? lineFor(*m_message) : std::nullopt;
    // Updated before the comparison below, so the next sheet opens over the current record even
    // when the line's text stayed the same. A record is held only while a line shows.
    m_record = line ? memoryTurnRecord(*m_message) : std::nullopt;
    if (line == m_line)
        return;
    m_line = std::move(line);
    emit lineChanged();
}

void MemoryUsedLineModel::setOpen(bool open)
{
    if (open == isOpen())
        return;
    if (open) {
        // Without a record there is nothing to show; open stays false and no signal goes out.
        if (!m_record)
            return;
        // The sheet works on its own copy, so later changes to the message do not reach it while
        // it is up.
        m_sheet = new MemoryUsedSheetModel(*m_record, nullptr, nullptr, nullptr, this);
    } else {
        // Deleted later because closing may be called from one of the sheet's own signals; the
        // pointer is cleared at once, so isOpen() is false when openChanged goes out.
        m_sheet->deleteLater();
        m_sheet = nullptr;
    }
    emit openChanged();
}
