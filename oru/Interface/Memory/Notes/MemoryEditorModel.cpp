/*
 * Holds the title and text of one note editor, and writes them to the store in a coroutine while
 * the person may go on typing. Each change goes into the draft, so the fields, the draft and the
 * version being replaced have to move together. save() hands run() copies of the fields; run()
 * comes back with either a failure line or the store's outcome for saveSucceeded(). That method
 * compares the saved copies with the current fields to decide whether the editor is finished or
 * has newer typing left.
 */
#include "oru/Interface/Memory/Notes/MemoryEditorModel.h"

#include "oru/Interface/Memory/Notes/MemoryNotice.h"
#include "oru/Memory/Store/MemoryEditorDrafts.h"
#include "oru/Platform/Crypto.h"

namespace {
// The save as a callable that owns its strings, so typing during the save can't alter what is
// written. The store pointer isn't owned: the store must outlive the step.
struct SaveStep
{
    MemoryStore *store;
    QString title;
    QString text;
    std::optional<MemoryStore::Replacing> replacing;
    qint64 generation;
    MemoryStore::EditSaved operator()() const { return store->saveNote(title, text, replacing, generation, false); }
};

// The title the store saves under: without surrounding white space or line breaks.
QString storedTitle(const QString &title)
{
    return title.trimmed();
}

// The failure line for what the store threw.
QString failureLine(const std::exception_ptr &failure)
{
    // Rethrowing is how the type behind the exception_ptr is found. Only the `changed` case has
    // its own sentence here; other store errors and foreign exceptions fall through to the shared
    // wording below.
    try {
        std::rethrow_exception(failure);
    } catch (const MemoryStoreError &error) {
        if (error.kind() == MemoryStoreError::Case::changed)
            return MemoryEditorModel::kChangedText;
    } catch (...) {
    }
    return MemoryNotice::fromFailure(failure, MemoryEditorModel::kFallbackText).text;
}
} // namespace

MemoryEditorModel::MemoryEditorModel(MemoryStore &store, std::optional<MemoryNote> note, QObject *parent)
    : QObject(parent), m_store(store), m_draftKey(note ? note->folderQualifiedTitle() : QString())
{
    // A draft wins over the note passed in and brings its own m_replacing. The next save is then
    // still tied to the version the draft grew from, not to the note as it reads now.
    if (const std::optional<MemoryEditorDrafts::Draft> draft = MemoryEditorDrafts::draft(m_draftKey)) {
        m_title = draft->title;
        m_text = draft->text;
        m_replacing = draft->replacing;
    } else if (note) {
        m_title = note->title;
        m_text = note->text;
        m_replacing = MemoryStore::Replacing{note->title, Crypto::sha256Hex(note->text.toUtf8()), note->folder};
    }
    // This follows m_replacing, not the draft key: a new note's draft that was already saved once
    // has a version to replace, so the focus goes to the text.
    m_firstFocus = m_replacing ? QStringLiteral("text") : QStringLiteral("title");
}

QString MemoryEditorModel::countText(qsizetype length, const QLocale &locale)
{
    return QStringLiteral("%1 of %2 characters").arg(locale.toString(qint64(length)), locale.toString(qint64(kLimit)));
}

QString MemoryEditorModel::countAccessibleText() const
{
    return overLimit() ? countText() + QStringLiteral(", over the limit") : countText();
}

void MemoryEditorModel::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged();
    // A new title may well pass where the last one was refused.
    setFailure(QString());
    keepDraft();
}

void MemoryEditorModel::setText(const QString &text)
{
    if (text == m_text)
        return;
    // Read before the assignment, because canSave changes only when the limit is crossed: going
    // from 12000 to 12001 emits, 12001 to 12002 doesn't. The size counts UTF-16 units, so a
    // character outside the basic plane counts as two.
    const bool wasOver = overLimit();
    m_text = text;
    emit textChanged();
    if (wasOver != overLimit())
        emit canSaveChanged();
    // The notice spoke of the text as it was saved; this is newer.
    setSavedNotice(QString());
    keepDraft();
}

void MemoryEditorModel::setFailure(const QString &failure)
{
    if (failure == m_failure)
        return;
    m_failure = failure;
    emit failureChanged();
}

void MemoryEditorModel::setSavedNotice(const QString &notice)
{
    if (notice == m_savedNotice)
        return;
    m_savedNotice = notice;
    emit savedNoticeChanged();
}

void MemoryEditorModel::setSaving(bool saving)
{
    if (saving == m_saving)
        return;
    m_saving = saving;
    emit savingChanged();
    emit canSaveChanged();
}

void MemoryEditorModel::setReplacing(std::optional<MemoryStore::Replacing> replacing)
{
    if (replacing == m_replacing)
        return;
    // The version belongs to the draft too. Without keeping it, an editor reopened after a save
    // would start from a hash that the stored note no longer has.
    m_replacing = std::move(replacing);
    keepDraft();
}

void MemoryEditorModel::keepDraft() const
{
    // The key stays that of the note the editor was opened for, even when the title is edited.
    MemoryEditorDrafts::setDraft(m_draftKey, MemoryEditorDrafts::Draft{m_title, m_text, m_replacing});
}

void MemoryEditorModel::forgetDraft() const
{
    MemoryEditorDrafts::removeDraft(m_draftKey);
}

void MemoryEditorModel::save()
{
    if (!canSave())
        return;
    const qint64 generation = m_store.washGeneration();
    // Set before the coroutine starts, so a second call finds canSave() false. The task returned
    // by run() is dropped; a QCoro task starts at once and carries on without its handle.
    setSaving(true);
    run(QPointer<MemoryEditorModel>(this), &m_store, m_title, m_text, m_replacing, generation);
}

void MemoryEditorModel::cancel()
{
    // Comes before the callback, since the host may delete this editor in it.
    forgetDraft();
    if (onCancel)
        onCancel();
}

// Static and with parameters by value: the coroutine outlives the call, and the editor may be
// closed while the store works. The save then still finishes, with nobody to report to.
QCoro::Task<void> MemoryEditorModel::run(QPointer<MemoryEditorModel> self, MemoryStore *store, QString title,
                                         QString text, std::optional<MemoryStore::Replacing> replacing,
                                         qint64 generation)
{
    std::exception_ptr failure;
    MemoryStore::EditSaved saved;
    try {
        const SaveStep step{store, title, text, replacing, generation};
        saved = co_await store->runAfterRecovery(step);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The person's title, text and draft stay as they are.
        self->setFailure(failureLine(failure));
        // The failure is in place before saving ends, so whoever reacts to saveEnded finds both
        // settled.
        self->setSaving(false);
        emit self->saveEnded();
        co_return;
    }
    self->saveSucceeded(title, text, replacing, saved);
}

// The arguments are what was saved, not what the fields hold now. For the title landed on:
// renaming "Trip" to "Paris" with a rename error gives "Trip", while a new note titled " Paris "
// gives "Paris".
void MemoryEditorModel::saveSucceeded(const QString &title, const QString &text,
                                      const std::optional<MemoryStore::Replacing> &replacing,
                                      const MemoryStore::EditSaved &outcome)
{
    // A slot on saved() or the host's onSaved may delete the editor, so this is tested again after
    // each of them.
    const QPointer<MemoryEditorModel> self(this);
    // A rename that failed after the text was written leaves the text under
    // the old title; that is where the note now is.
    const QString landed = replacing && !outcome.renamed && outcome.renameError ? replacing->title : storedTitle(title);
    if (m_title == title && m_text == text) {
        setFailure(QString());
        forgetDraft();
        emit saved(landed);
        if (self && onSaved)
            onSaved(landed);
        if (self) {
            setSaving(false);
            emit saveEnded();
        }
        return;
    }
    // The person typed while the save ran: the editor stays open and the
    // next save replaces what was just saved rather than making it again.
    const std::optional<QString> folder =
        replacing && replacing->folder ? replacing->folder : std::optional<QString>(m_store.location().storeIdentity());
    // The hash is of the text just saved, not of the newer typing. A new note saved as "Trip" thus
    // becomes an edit of "Trip". The folder of the earlier version is kept if it had one, else the
    // store's present location is used.
    setReplacing(MemoryStore::Replacing{landed, Crypto::sha256Hex(text.toUtf8()), folder});
    setSavedNotice(kNewerUnsavedText);
    setSaving(false);
    emit saveEnded();
}
