/*
 * Turns one answer's memory record into what a card displays, and runs the card's buttons. A
 * change of message, store revision or Memory switch leads to refresh(), which rebuilds the
 * content and starts a background check when the revision or the record differs from the last one
 * checked; the check's result goes into the card state and refreshes again. Buttons go through
 * run(), which lets one action at a time work on an answer and refreshes when it ends. The steps
 * are static coroutines that hold the actions and the answer by shared pointer, so they can
 * outlive the card and reach it through a QPointer.
 */
#include "oru/Interface/Memory/MemorySavedCardModel.h"

#include "oru/Chat/Message.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowText.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "oru/Memory/Turns/MemoryWriteOutcomes.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

namespace {

const QLoggingCategory &memorySavedCardModelLog()
{
    return ORU_LOG_APP("memory.cards");
}

using Content = MemoryCard::Content;
using Row = MemoryCard::Row;

QString rowKindName(Row::Kind kind)
{
    switch (kind) {
    case Row::Kind::deletePending:
        return QStringLiteral("deletePending");
    case Row::Kind::deleteConfirmed:
        return QStringLiteral("deleteConfirmed");
    case Row::Kind::deleted:
        return QStringLiteral("deleted");
    case Row::Kind::shrink:
        break;
    }
    return QStringLiteral("shrink");
}

QString trailingName(Row::Trailing trailing)
{
    switch (trailing) {
    case Row::Trailing::undo:
        return QStringLiteral("undo");
    case Row::Trailing::changedSince:
        return QStringLiteral("changedSince");
    case Row::Trailing::none:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

MemorySavedCardModel::MemorySavedCardModel(QObject *parent) : QObject(parent) {}

QObject *MemorySavedCardModel::messageObject() const
{
    return m_message.get();
}

void MemorySavedCardModel::setMessageObject(QObject *message)
{
    setMessage(cardAnswer(message));
}

// Moves the card to another answer. The state, the checked key and the token belong to the earlier
// answer, so they are reset before the new one is read; setting the same answer again keeps them.
void MemorySavedCardModel::setMessage(const std::shared_ptr<Message> &message)
{
    if (message == m_message)
        return;
    m_connections.clear();
    m_message = message;
    m_state = {};
    m_checkedKey.reset();
    // A check still waiting for the earlier answer now fails the token comparison. If it started
    // with token 4, the token is at least 5 when it returns, even if the card has gone back to
    // that same answer.
    ++m_checkToken;
    m_actions = MemoryCardActions::shared();
    if (m_message) {
        m_connections.append(connect(m_message.get(), &PersistentModel::valueChanged, this, [this] { refresh(); }));
        if (m_actions->store)
            m_connections.append(
                connect(m_actions->store.get(), &MemoryStore::revisionChanged, this, [this] { storeChanged(); }));
        if (m_actions->settings)
            m_connections.append(connect(m_actions->settings, &UserDefaults::changed, this, [this](const QString &key) {
                if (key == QLatin1String(MemorySettings::kMemoryOnKey))
                    refresh();
            }));
    }
    emit messageChanged();
    // nudgePending() reads the content kind, so refresh() has to build the content for this answer
    // first.
    refresh();
    nudgePending();
}

bool MemorySavedCardModel::memoryOn() const
{
    // With no actions or no settings to ask, Memory counts as on.
    return !m_actions || !m_actions->settings
        || boolDefaultingTrue(QLatin1String(MemorySettings::kMemoryOnKey), *m_actions->settings);
}

MemoryCardCheck::Key MemorySavedCardModel::currentKey() const
{
    // Identifies what a check was made for: the store revision (0 without a store) and the
    // answer's record. A change in either makes the last check outdated.
    return MemoryCardCheck::Key{m_actions && m_actions->store ? m_actions->store->revision() : 0,
                                m_message ? memoryTurnRecord(*m_message) : std::nullopt};
}

void MemorySavedCardModel::refresh()
{
    const auto record = m_message ? memoryTurnRecord(*m_message) : std::nullopt;
    MemoryCard::RestorePoint restorePoint;
    if (m_message && m_actions && m_actions->restorePoint) {
        restorePoint = [actions = m_actions, id = m_message->id()](const QString &title) {
            return actions->restorePoint(id, title);
        };
    }
    m_content = MemoryCard::content(record, memoryOn(), m_state, restorePoint);
    m_savingLine =
        m_message && MemoryCard::showsSavingLine(MessageRowText::holdsMemoryBlocks(m_message->content()), record, m_content);
    emit contentChanged();
    // The key comparison also ends the loop: applyCheck() calls refresh(), which finds the key
    // that was just checked and starts nothing.
    if (m_message && m_content.kind != Content::Kind::none && currentKey() != m_checkedKey)
        startCheck();
}

void MemorySavedCardModel::storeChanged()
{
    refresh();
    nudgePending();
}

void MemorySavedCardModel::startCheck()
{
    if (!m_actions || !m_actions->check)
        return;
    const MemoryCardCheck::Key key = currentKey();
    m_checkedKey = key;
    checkTask(this, m_actions, m_message, key, ++m_checkToken);
}

QCoro::Task<void> MemorySavedCardModel::checkTask(QPointer<MemorySavedCardModel> self, Actions actions, Answer answer,
                                                  MemoryCardCheck::Key key, quint64 token)
{
    std::optional<MemoryCardCheck::Result> result;
    try {
        result = co_await actions->check(answer);
    } catch (const std::exception &error) {
        // The checked key stays set, so a failed check is not repeated until the revision or the
        // record changes, or the card gets another message.
        qCInfo(memorySavedCardModelLog()) << "the card check failed:" << error.what() << "- the card keeps what it showed";
        co_return;
    }
    // A newer check, another message, or a state moved on: the next check decides.
    if (!self || self->m_checkToken != token || self->m_message != answer || !result)
        co_return;
    // Catches a change the card has not refreshed for yet: a check begun at revision 7 is dropped
    // once the store is at 8, even with the token unchanged.
    if (self->currentKey() != key)
        co_return;
    self->applyCheck(*result);
}

void MemorySavedCardModel::applyCheck(const MemoryCardCheck::Result &result)
{
    // The undo fields are set for a settled card; a pending one takes just the restorable titles.
    // No blocker means the saves can be undone.
    if (m_content.kind == Content::Kind::settled) {
        m_state.undoBlocker = result.blocker;
        m_state.undoable = !result.blocker.has_value();
        m_state.undoChecked = true;
    }
    m_state.restorable = result.restorable;
    refresh();
}

void MemorySavedCardModel::nudgePending()
{
    // The pending card keeps the answer's memory moving: each change of the
    // store may be what its blocks wait for.
    if (m_message && m_content.kind == Content::Kind::pending && m_actions && m_actions->applyAnswer)
        m_actions->applyAnswer(m_message);
}

void MemorySavedCardModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

// Needs a message and actions, which run() has tested before the step starts. While the answer is
// still being applied, it puts the finishing line on the card and refuses; with no applying
// function the action goes on.
bool MemorySavedCardModel::mayAct()
{
    if (!m_actions->applying || !m_actions->applying(m_message->id()))
        return true;
    m_state.deleteFailure = QString::fromUtf16(MemoryCard::kFinishingLine);
    refresh();
    return false;
}

template <typename Step>
void MemorySavedCardModel::run(Step step)
{
    if (!m_message || !m_actions)
        return;
    // Another action on this answer runs, from this card or another: the
    // press is ignored.
    if (!MemoryApply::joinBusyCards(m_message->id()))
        return;
    setBusy(true);
    QPointer<MemorySavedCardModel> self(this);
    auto done = [self] {
        if (self) {
            self->setBusy(false);
            self->refresh();
        }
    };
    // step() is called here, while the model is alive. The lambdas passed in are not coroutines
    // themselves: they hand copies to a static coroutine, whose frame keeps them, so the captures
    // may go when run() returns.
    finishCardAction(m_message, step(), done);
}

void MemorySavedCardModel::openNote(const QString &title)
{
    if (m_actions && m_actions->openNote)
        m_actions->openNote(title);
}

void MemorySavedCardModel::undo()
{
    run([this]() -> QCoro::Task<void> { return undoStep(this, m_actions, m_message); });
}

QCoro::Task<void> MemorySavedCardModel::undoStep(QPointer<MemorySavedCardModel> self, Actions actions, Answer answer)
{
    const auto record = memoryTurnRecord(*answer);
    if (!record || !self)
        co_return;
    const QList<MemoryWrite> writes = record->writes.value_or(QList<MemoryWrite>{});
    // Judges the record as it is now, not the drawn card. One undoable write that is not yet
    // undone is enough: with two saves and one undone this is true; with both undone, or no
    // writes, it is false and nothing runs.
    const bool open = std::any_of(writes.begin(), writes.end(), [&](const MemoryWrite &write) {
        return MemoryWriteOutcomes::isUndoable(write.action) && !MemoryCard::isUndone(write, *record);
    });
    if (!open || !self->mayAct())
        co_return;
    const bool undone = co_await actions->undoAnswerWrites(answer);
    if (self)
        self->m_state.undoFailed = !undone;
}

void MemorySavedCardModel::keep(const QString &title)
{
    run([this, title]() -> QCoro::Task<void> { return keepStep(this, m_actions, m_message, title); });
}

QCoro::Task<void> MemorySavedCardModel::keepStep(QPointer<MemorySavedCardModel> self, Actions actions, Answer answer,
                                                 QString title)
{
    // The card does not report the answer: the record it changes redraws the row.
    if (self && self->mayAct())
        actions->keepNote(title, *answer);
    // Nothing is awaited here; co_return is what makes this a coroutine, so that it fits run().
    co_return;
}

void MemorySavedCardModel::confirmDelete(const QString &title)
{
    run([this, title]() -> QCoro::Task<void> { return deleteStep(this, m_actions, m_message, title); });
}

QCoro::Task<void> MemorySavedCardModel::deleteStep(QPointer<MemorySavedCardModel> self, Actions actions, Answer answer,
                                                   QString title)
{
    // Stays empty on success, which also clears the message of an earlier failure. Handlers are
    // tried in order: a store error supplies its description, another exception is just logged.
    std::optional<QString> failure;
    try {
        co_await actions->confirmDeletion(title, answer);
    } catch (const MemoryStoreError &error) {
        qCInfo(memorySavedCardModelLog()) << "a confirmed deletion failed:" << error.what() << "- the card says why";
        failure = error.description();
    } catch (const std::exception &error) {
        qCInfo(memorySavedCardModelLog()) << "a confirmed deletion failed:" << error.what() << "- the card shows the record as it is";
    }
    if (self)
        self->m_state.deleteFailure = failure;
}

void MemorySavedCardModel::tryAgain()
{
    run([this]() -> QCoro::Task<void> { return retryStep(m_actions, m_message); });
}

// Takes no model because it writes nothing to the card state; the refresh at the end of run()
// shows the outcome.
QCoro::Task<void> MemorySavedCardModel::retryStep(Actions actions, Answer answer)
{
    co_await actions->retryDeletes(answer);
}

void MemorySavedCardModel::restore(const QString &title)
{
    // The folder comes from the deleted row on the card. If several rows match the title the last
    // one counts, and with none it stays empty. It serves the canRestore() question.
    std::optional<QString> folder;
    for (const Row &row : std::as_const(m_content.rows))
        if (row.kind == Row::Kind::deleted && row.write.title == title)
            folder = row.write.folder;
    run([this, title, folder]() -> QCoro::Task<void> { return restoreStep(this, m_actions, m_message, title, folder); });
}

QCoro::Task<void> MemorySavedCardModel::restoreStep(QPointer<MemorySavedCardModel> self, Actions actions, Answer answer,
                                                    QString title, std::optional<QString> folder)
{
    if (!self || !self->mayAct())
        co_return;
    if (co_await actions->restoreDeletedNote(title, answer)) {
        if (self)
            self->m_state.undoFailed = false;
        co_return;
    }
    // The restore did not happen, so ask whether it still could. If so, undoFailed is set and the
    // title stays restorable; if not, or if asking throws, free is false and the title leaves the
    // restorable set.
    bool free = false;
    try {
        free = co_await actions->canRestore(title, folder);
    } catch (const std::exception &error) {
        qCInfo(memorySavedCardModelLog()) << "whether a deleted note can come back is unknown:" << error.what()
                      << "- the card no longer offers it";
    }
    if (!self)
        co_return;
    // Still free: the note can come back later, so the row keeps its Undo.
    self->m_state.undoFailed = free;
    if (free)
        self->m_state.restorable.insert(title);
    else
        self->m_state.restorable.remove(title);
}

QString MemorySavedCardModel::kind() const
{
    switch (m_content.kind) {
    case Content::Kind::settled:
        return QStringLiteral("settled");
    case Content::Kind::pending:
        return QStringLiteral("pending");
    case Content::Kind::none:
        break;
    }
    return QStringLiteral("none");
}

QVariantList MemorySavedCardModel::savedLines() const
{
    // The Html copies are escaped so that a title with an angle bracket or an ampersand shows as
    // typed in rich text; the other entries stay unescaped.
    QVariantList out;
    for (const MemoryWrite &write : m_content.liveSaves) {
        const QString prefix = MemoryCard::savedPrefix(write.action);
        out.append(QVariantMap{{QStringLiteral("prefix"), prefix},
                               {QStringLiteral("title"), write.title},
                               {QStringLiteral("prefixHtml"), prefix.toHtmlEscaped()},
                               {QStringLiteral("titleHtml"), write.title.toHtmlEscaped()},
                               {QStringLiteral("accessibleName"), prefix + write.title}});
    }
    return out;
}

QString MemorySavedCardModel::undoControl() const
{
    switch (m_content.undoControl) {
    case Content::UndoControl::undo:
        return QStringLiteral("undo");
    case Content::UndoControl::notHeld:
        return QStringLiteral("notHeld");
    case Content::UndoControl::changed:
        return QStringLiteral("changed");
    case Content::UndoControl::none:
        break;
    }
    return QStringLiteral("none");
}

QVariantList MemorySavedCardModel::rows() const
{
    // The title, action and dropped keys are the ones MemoryShrinkRowModel::setWriteMap() reads.
    // An absent dropped count becomes an invalid QVariant, so it stays distinct from a count of 0.
    QVariantList out;
    for (const Row &row : m_content.rows) {
        const QString &title = row.write.title;
        out.append(QVariantMap{
            {QStringLiteral("kind"), rowKindName(row.kind)},
            {QStringLiteral("title"), title},
            {QStringLiteral("text"), row.text},
            {QStringLiteral("trailing"), trailingName(row.trailing)},
            {QStringLiteral("action"), MemoryWrite::toRaw(row.write.action)},
            {QStringLiteral("dropped"), row.write.dropped ? QVariant(*row.write.dropped) : QVariant()},
            {QStringLiteral("keepName"), QStringLiteral("Keep ") + title},
            {QStringLiteral("deleteName"), QStringLiteral("Delete ") + title + QStringLiteral(" from Memory")},
            {QStringLiteral("tryAgainName"), QStringLiteral("Try deleting ") + title + QStringLiteral(" again")},
            {QStringLiteral("undoName"), QStringLiteral("Undo deleting ") + title},
        });
    }
    return out;
}
