#include "oru/Interface/Memory/Notes/MemoryEditorModel.h"

#include "oru/Interface/Memory/Notes/MemoryNotice.h"
#include "oru/Platform/Crypto.h"

namespace {
struct SaveStep
{
    MemoryStore *store;
    QString title;
    QString text;
    std::optional<MemoryStore::Replacing> replacing;
    qint64 generation;
    MemoryStore::EditSaved operator()() const { return store->saveNote(title, text, replacing, generation, false); }
};
} // namespace

MemoryEditorModel::MemoryEditorModel(MemoryStore &store, std::optional<MemoryNote> replacing, QObject *parent)
    : QObject(parent), m_store(store)
{
    if (replacing) {
        m_title = replacing->title;
        m_text = replacing->text;
        m_replacing = MemoryStore::Replacing{replacing->title, Crypto::sha256Hex(replacing->text.toUtf8()), replacing->folder};
    }
}

void MemoryEditorModel::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged();
    emit canSaveChanged();
}

void MemoryEditorModel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
}

void MemoryEditorModel::setFailure(const QString &failure)
{
    if (failure == m_failure)
        return;
    m_failure = failure;
    emit failureChanged();
}

void MemoryEditorModel::setSaving(bool saving)
{
    if (saving == m_saving)
        return;
    m_saving = saving;
    emit savingChanged();
    emit canSaveChanged();
}

void MemoryEditorModel::save()
{
    if (!canSave())
        return;
    setSaving(true);
    run(QPointer<MemoryEditorModel>(this), &m_store, m_title, m_text, m_replacing, m_store.washGeneration());
}

void MemoryEditorModel::cancel()
{
    if (onCancel)
        onCancel();
}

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
    self->setSaving(false);
    if (failure) {
        MemoryNotice notice = MemoryNotice::fromFailure(failure, QStringLiteral("This note could not be saved."));
        try {
            std::rethrow_exception(failure);
        } catch (const MemoryStoreError &error) {
            if (error.kind() == MemoryStoreError::Case::changed)
                notice.text = kChangedText;
        } catch (...) {
        }
        self->setFailure(notice.text);
        co_return;
    }
    self->setFailure(QString());
    // A rename that failed after the text was written keeps the old title.
    const QString landed = replacing && !saved.renamed && saved.renameError ? replacing->title : title.trimmed();
    emit self->saved(landed);
    if (self && self->onSaved)
        self->onSaved(landed);
}
