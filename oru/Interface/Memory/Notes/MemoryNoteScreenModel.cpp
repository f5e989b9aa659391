/*
 * Reads one note through the store, carries out what the person does with it, and turns each
 * result into the state, message and failure shown. appear() starts the first reading; after that
 * a new store revision or a change at the lock gate leads to keyMaybeChanged, which reads again if
 * the load key differs and Memory is not locked. Reading, sharing, ticking and deleting are
 * coroutines that wait for the store and check a QPointer to the screen before touching it again.
 * load() sets the note and its flags together, and state() derives the view's one word from them.
 */
#include "oru/Interface/Memory/Notes/MemoryNoteScreenModel.h"

#include "oru/Chat/Conversation.h"
#include "oru/Interface/Memory/Notes/MemoryEditorModel.h"
#include "oru/Interface/Memory/Notes/MemoryListing.h"
#include "oru/Interface/Memory/Notes/MemoryNoteDeletion.h"
#include "oru/Interface/Memory/Notes/MemoryNotice.h"
#include "oru/Interface/Memory/Notes/NoteConversations.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/NoteTasks.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/RelativeTime.h"
#include "oru/Platform/UserDefaults.h"

#include <QLoggingCategory>
#include <QVariantMap>
#include <utility>

namespace {
Q_LOGGING_CATEGORY(noteScreenLog, "oru.memory.notescreen")

struct ReadNote
{
    // The steps here hold the store and copies of their data, not the screen, so one still running
    // after the screen is gone touches nothing of it. The store must outlive them.
    MemoryStore *store;
    QString title;
    std::optional<MemoryNote> operator()() const { return store->withNotes(title); }
};

// Whether the note now lives under `renamed` and no longer under `title`.
struct RenamedAway
{
    MemoryStore *store;
    QString renamed;
    QString title;
    bool operator()() const { return store->withNotes(renamed).has_value() && !store->withNotes(title).has_value(); }
};


struct ShareStep
{
    MemoryStore *store;
    MemoryNote note;
    qint64 generation;
    QString operator()() const { return store->shareNote(note, generation); }
};

// The tick, written only over the text the person saw.
struct ToggleStep
{
    MemoryStore *store;
    MemoryNote note;
    int line;
    qint64 generation;
    bool operator()() const
    {
        // The text the person saw is reduced to a hash, which the callback compares with what the
        // store holds at the moment of writing. If the note is gone or its text differs, it throws
        // before giving a new text: the line was counted in the text on screen and could now point
        // at another task.
        const QString seen = Crypto::sha256Hex(note.text.toUtf8());
        const int at = line;
        store->updateNote(note.title, note.folder, generation, false, false, {},
                          [seen, at](const std::optional<QString> &current) -> std::optional<QString> {
                              if (!current || Crypto::sha256Hex(current->toUtf8()) != seen)
                                  throw MemoryStoreError(MemoryStoreError::Case::changed);
                              return MemoryTasks::toggled(*current, at);
                          });
        return true;
    }
};

// Rethrows the stored exception, since that is how its type is found again. Gives nothing for
// another type of error or an empty description, so a caller can put its own text there, as
// runShare does.
std::optional<QString> descriptionOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MemoryStoreError &error) {
        const QString text = error.description();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

MemoryNoteScreenModel::MemoryNoteScreenModel(const QString &title, MemoryStore &store, MemoryLock &lock,
                                             UserDefaults &defaults, ModelContext *context, QObject *parent)
    : QObject(parent), m_title(title), m_store(store), m_lock(lock), m_defaults(defaults), m_unavailable(store, lock, defaults), m_context(context),
      m_gate(lock, defaults), m_talk(new MemoryNoteTalkModel(title, context, defaults, this))
{
    clock = [] { return QDateTime::currentDateTimeUtc(); };
    m_body.onToggle = [this](int line) { toggleTask(line); };
    // The talk model reports the conversation it found or made, so the id can be known here before
    // a note was read.
    m_talk->onConversation = [this](const QUuid &id) { m_conversationId = id; };
    // Either signal may come before the screen appeared or without a new key; keyMaybeChanged
    // ignores both cases.
    connect(&m_store, &MemoryStore::revisionChanged, this, &MemoryNoteScreenModel::keyMaybeChanged);
    connect(&m_gate, &MemoryLockGateModel::changed, this, &MemoryNoteScreenModel::keyMaybeChanged);
}

MemoryNoteScreenModel::~MemoryNoteScreenModel() = default;

// The order decides: a note that was read wins, then a failed reading, then one that found
// nothing. "loading" is what remains until the first reading ends. A note not found is "deleted"
// when a conversation is known for it, otherwise "missing".
QString MemoryNoteScreenModel::state() const
{
    if (m_note)
        return QStringLiteral("note");
    if (m_unreadable)
        return m_folderUnavailable ? QStringLiteral("unavailable") : QStringLiteral("unreadable");
    if (m_missing)
        return m_conversationId ? QStringLiteral("deleted") : QStringLiteral("missing");
    return QStringLiteral("loading");
}

// Empty for "unavailable" as well: load() leaves m_loadError as it was in that case, so it may
// hold the text of an earlier reading.
QString MemoryNoteScreenModel::message() const
{
    const QString now = state();
    if (now == QLatin1String("unreadable"))
        return m_loadError;
    if (now == QLatin1String("deleted"))
        return QStringLiteral("This note was deleted");
    if (now == QLatin1String("missing"))
        return QStringLiteral("This note is no longer there.");
    return {};
}

QString MemoryNoteScreenModel::editedLine() const
{
    if (!m_note)
        return {};
    QString date = MemoryRowDate::dateText(m_note->modified, clock(), DisplayCalendar::current());
    // The label follows "Edited ", so one such as "Today" becomes "Edited today". An empty label
    // has no first letter to change.
    if (!date.isEmpty())
        date[0] = date[0].toLower();
    return QStringLiteral("Edited ") + date;
}

QString MemoryNoteScreenModel::deleteTitle() const
{
    // While the dialog is open, the title is that of the note the question was asked about, not of
    // the one on screen, which a reload may have replaced.
    return PendingNoteDelete::dialogTitle(m_deleteAsk.asking() ? m_deleteAsk.note()->title : noteTitle());
}

// The action words must match those act() compares, or the menu entry does nothing. The texts pass
// through QLatin1String, so a character outside Latin-1 would need another conversion.
QVariantList MemoryNoteScreenModel::actions() const
{
    const auto item = [](const char *action, const char *label, const char *symbol, bool destructive) {
        return QVariantMap{{QStringLiteral("action"), QLatin1String(action)},
                           {QStringLiteral("label"), QLatin1String(label)},
                           {QStringLiteral("symbol"), QLatin1String(symbol)},
                           {QStringLiteral("destructive"), destructive}};
    };
    return {item("edit", "Edit", "pencil", false), item("share", "Share", "square.and.arrow.up", false),
            item("delete", "Delete note", "trash", true)};
}

// For the title "Tea" at revision 12, unlocked, the key is "Tea#12#true". A change in one of the
// three parts asks for a new reading.
QString MemoryNoteScreenModel::loadKey() const
{
    return m_title + QLatin1Char('#') + QString::number(m_store.revision()) + QLatin1Char('#') +
           (m_lock.unlockedThisLaunch() ? QStringLiteral("true") : QStringLiteral("false"));
}

void MemoryNoteScreenModel::appear()
{
    m_appeared = true;
    // Without the old key, a screen that comes back reads again even if nothing changed.
    m_key.clear();
    // Goes before the reading because it may set m_conversationId. Without that id, a note already
    // gone would show as "missing" and followRename would have nothing to go by.
    m_talk->loadSession();
    keyMaybeChanged();
}

void MemoryNoteScreenModel::keyMaybeChanged()
{
    if (!m_appeared)
        return;
    const QString key = loadKey();
    if (key == m_key)
        return;
    // Stored even when Memory is locked and nothing is read. When the last part later turns from
    // false to true, the key differs again and the reading put off here starts.
    m_key = key;
    if (memoryIsLocked(m_lock, m_defaults))
        return;
    // Marks this reading as the newest. A later one raises the number, and a rename found by the
    // older reading is then not followed.
    keyedLoad(QPointer<MemoryNoteScreenModel>(this), ++m_generation);
}

// Static, with the QPointer kept in the coroutine's own frame, because the screen may be destroyed
// while it waits.
QCoro::Task<void> MemoryNoteScreenModel::keyedLoad(QPointer<MemoryNoteScreenModel> self, quint64 generation)
{
    co_await self->load();
    // A rename is looked for only when the reading worked and found no note; a failed reading does
    // not tell whether the note is gone.
    if (self && generation == self->m_generation && !self->m_note && self->m_missing)
        co_await followRename(self, generation);
    // Checked again because onRenamed may have led to this screen being destroyed.
    if (self)
        emit self->settled();
}

QCoro::Task<void> MemoryNoteScreenModel::load()
{
    // What the wait needs is copied to locals first; after it, members may be used only once self
    // is known to be alive.
    const QPointer<MemoryNoteScreenModel> self(this);
    MemoryStore *store = &m_store;
    const QString title = m_title;
    std::optional<MemoryNote> read;
    std::exception_ptr failure;
    try {
        const ReadNote step{store, title};
        read = co_await store->runAfterRecovery(step);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // After a failure `read` is still empty, so the note shown before is dropped and state() can
    // report the failure.
    m_note = read;
    m_unreadable = false;
    m_folderUnavailable = false;
    if (!failure) {
        // A reading that works clears the failure line, also one left by an earlier action.
        m_failure.reset();
    } else {
        qCWarning(noteScreenLog) << "a note could not be read:" << failureForLog(failure);
        m_unreadable = true;
        try {
            std::rethrow_exception(failure);
        } catch (const MemoryStoreError &error) {
            if (error.kind() == MemoryStoreError::Case::unavailable) {
                m_folderUnavailable = true;
            } else if (error.kind() == MemoryStoreError::Case::unreadable) {
                // A file the store is still recovering gets the text that promises its return.
                m_loadError = m_store.isBeingRecovered(title) ? kBeingPutBack : kCouldNotRead;
            } else {
                m_loadError = error.description().isEmpty() ? kCouldNotRead : error.description();
            }
        } catch (...) {
            m_loadError = kCouldNotRead;
        }
    }
    // Missing means that the reading worked and the store had no such note.
    m_missing = !m_note && !m_unreadable;
    if (m_note) {
        m_body.setText(m_note->text);
        findConversation();
        // The title as read may be spelled differently from m_title; the talk model reloads its
        // session only when it gets a different one.
        m_talk->setTitle(m_note->title);
    }
    emit changed();
}

// An id already known stays when no conversation is found, so a note that disappears later can
// still show as "deleted".
void MemoryNoteScreenModel::findConversation()
{
    if (!m_context)
        return;
    if (const auto conversation = NoteConversations::find(m_title, *m_context))
        m_conversationId = conversation->id();
}

// Looks the conversation up by its id, since its title is the very thing that may have changed.
// Titles with the same comparison form are not a rename.
QCoro::Task<void> MemoryNoteScreenModel::followRename(QPointer<MemoryNoteScreenModel> self, quint64 generation)
{
    if (!self->m_conversationId || !self->m_context)
        co_return;
    QList<std::shared_ptr<Conversation>> found;
    try {
        found = self->m_context->fetch<Conversation>(
            FetchDescriptor<Conversation>(Conversation::predicateForID(*self->m_conversationId)));
    } catch (const std::exception &failure) {
        qCWarning(noteScreenLog) << "the note's conversation could not be read:" << failure.what()
                                 << "- a rename is not followed";
        co_return;
    }
    if (found.isEmpty())
        co_return;
    const std::optional<QString> renamed = found.first()->memoryTitle();
    if (!renamed || NoteConversations::comparisonForm(*renamed) == NoteConversations::comparisonForm(self->m_title))
        co_return;
    MemoryStore *store = &self->m_store;
    bool away = false;
    try {
        // The new title must have a note and the old one none. A conversation that was merely
        // retitled, or an old note that is back, so does not move the selection.
        const RenamedAway step{store, *renamed, self->m_title};
        away = co_await store->runAfterRecovery(step);
    } catch (const std::exception &failure) {
        qCWarning(noteScreenLog) << "a renamed note could not be looked for:" << failure.what();
        co_return;
    }
    // A screen replaced meanwhile does not move the selection.
    if (away && self && generation == self->m_generation && self->onRenamed)
        self->onRenamed(*renamed);
}

void MemoryNoteScreenModel::setFailure(std::optional<QString> failure)
{
    m_failure = std::move(failure);
    emit changed();
}

void MemoryNoteScreenModel::act(const QString &action)
{
    if (action == QLatin1String("edit"))
        edit();
    else if (action == QLatin1String("share"))
        share();
    else if (action == QLatin1String("delete"))
        askDelete();
}

void MemoryNoteScreenModel::edit()
{
    // One editor at a time: a second would overwrite the only pointer to the open one.
    if (!m_note || m_editor)
        return;
    m_editor = new MemoryEditorModel(m_store, m_note, this);
    m_editor->onCancel = [this] { closeEditor(); };
    // The title the editor opened with, not the one shown when the save lands: a reload
    // that ran meanwhile may already show the note under its new spelling.
    const QString opened = m_note->title;
    m_editor->onSaved = [this, opened](const QString &savedTitle) { saved(opened, savedTitle); };
    emit editingChanged();
}

void MemoryNoteScreenModel::closeEditor()
{
    if (!m_editor)
        return;
    // Cleared before the signal, so the view reads no editor when it asks. This often runs inside
    // the editor's own onCancel or onSaved, another reason not to delete it at once.
    MemoryEditorModel *old = std::exchange(m_editor, nullptr);
    emit editingChanged();
    // Only after the sheet let go of it, so its view never reads a freed editor.
    old->deleteLater();
}

// `before` refers to the copy held by the editor's onSaved callback. It stays valid past
// closeEditor() because the editor is deleted only later.
void MemoryNoteScreenModel::saved(const QString &before, const QString &savedTitle)
{
    closeEditor();
    // Titles that differ only in how accents are encoded are the same: "é" as one character equals
    // "e" plus a combining accent. "tea" saved as "Tea" does count as a rename.
    if (savedTitle.normalized(QString::NormalizationForm_C) == before.normalized(QString::NormalizationForm_C))
        return;
    // The conversation is retitled first, so whoever handles onRenamed finds it under the new
    // title.
    if (m_context)
        NoteConversations::retitle(before, savedTitle, *m_context);
    if (onRenamed)
        onRenamed(savedTitle);
}

void MemoryNoteScreenModel::askDelete()
{
    if (!m_note)
        return;
    m_deleteAsk.ask(*m_note);
    emit deleteAskChanged();
}

void MemoryNoteScreenModel::cancelDelete()
{
    if (m_deleteAsk.cancel())
        emit deleteAskChanged();
}

void MemoryNoteScreenModel::confirmDelete()
{
    // The question is taken before the delete starts; a confirm with nothing asked ends here.
    std::optional<MemoryNote> note = m_deleteAsk.take();
    if (!note)
        return;
    emit deleteAskChanged();
    runDelete(QPointer<MemoryNoteScreenModel>(this), std::move(*note), m_store.washGeneration());
}

QCoro::Task<void> MemoryNoteScreenModel::runDelete(QPointer<MemoryNoteScreenModel> self, MemoryNote note,
                                                   qint64 generation)
{
    // A failure comes back inside the result here, not as an exception.
    const NoteDeleted deleted = co_await deleteNoteIfUnchanged(&self->m_store, std::move(note), generation);
    const std::exception_ptr failure = deleted.failure;
    if (!self)
        co_return;
    if (failure) {
        qCWarning(noteScreenLog) << "a note was not deleted:" << failureForLog(failure);
        self->setFailure(descriptionOf(failure));
    } else if (self->onGone) {
        self->onGone();
    }
    // onGone may have led to this screen being destroyed, hence the second check.
    if (self)
        emit self->settled();
}

void MemoryNoteScreenModel::share()
{
    if (m_note)
        runShare(QPointer<MemoryNoteScreenModel>(this), *m_note, m_store.washGeneration());
}

QCoro::Task<void> MemoryNoteScreenModel::runShare(QPointer<MemoryNoteScreenModel> self, MemoryNote note,
                                                  qint64 generation)
{
    MemoryStore *store = &self->m_store;
    QString path;
    std::exception_ptr failure;
    try {
        const ShareStep step{store, std::move(note), generation};
        path = co_await store->runAfterRecovery(step);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        qCWarning(noteScreenLog) << "a note could not be shared:" << failureForLog(failure);
        // A failure without a description still gets a text.
        self->setFailure(descriptionOf(failure).value_or(kCouldNotRead));
    } else if (self->onShare) {
        self->onShare(path);
    }
    emit self->settled();
}

// Hands over the note as shown, whose text ToggleStep compares with the stored one. The generation
// is read now, not when the step runs.
void MemoryNoteScreenModel::toggleTask(int line)
{
    if (m_note)
        runToggle(QPointer<MemoryNoteScreenModel>(this), *m_note, line, m_store.washGeneration());
}

QCoro::Task<void> MemoryNoteScreenModel::runToggle(QPointer<MemoryNoteScreenModel> self, MemoryNote note, int line,
                                                   qint64 generation)
{
    MemoryStore *store = &self->m_store;
    std::exception_ptr failure;
    try {
        const ToggleStep step{store, std::move(note), line, generation};
        co_await store->runAfterRecovery(step);
    } catch (...) {
        // Carried out of the handler because co_await is not allowed inside one, and the failure
        // path below has to wait for load().
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        self->setFailure(std::nullopt);
    } else {
        qCWarning(noteScreenLog) << "a task was not ticked:" << failureForLog(failure);
        const std::optional<QString> kept = descriptionOf(failure);
        // Shows the note as it is stored now. The failure is set afterwards because a reading that
        // works clears it.
        co_await self->load();
        if (self)
            self->setFailure(kept);
    }
    if (self)
        emit self->settled();
}
