#pragma once
// Writing a note: a new one, or the text and title of one being edited. The
// edit carries the version it started from, so a note changed meanwhile is
// not overwritten: the person is told and keeps their text. Saving runs off
// the interface thread; the wash generation is read at the click.
//
// Every change of the title, the text or the version being replaced is kept
// as the draft of the note the editor was opened for (MemoryEditorDrafts),
// so closing the editor any way but Cancel, or the program ending, loses
// nothing: the next editor for that note starts from the draft. Save that
// leaves nothing unsaved and Cancel remove the draft. The editor never closes
// itself: its host does so in onSaved and onCancel.
#include "oru/Memory/Store/MemoryNote.h"
#include "oru/Memory/Store/MemoryStore.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class MemoryEditorModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Memory screens")
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The last failure, shown under the title; "" for none.
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    // After a save that left newer typing unsaved; "" for none.
    Q_PROPERTY(QString savedNotice READ savedNotice NOTIFY savedNoticeChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    // "1,234 of 12,000 characters", and whether the text is over the limit.
    Q_PROPERTY(QString countText READ countText NOTIFY textChanged)
    Q_PROPERTY(QString countAccessibleText READ countAccessibleText NOTIFY textChanged)
    Q_PROPERTY(bool overLimit READ overLimit NOTIFY textChanged)
    // Where the keyboard goes when the editor appears: "text" for a note
    // already saved, "title" for a new one.
    Q_PROPERTY(QString firstFocus READ firstFocus CONSTANT)
    // The toolbar's title: "New note", or "Edit note" for one already stored.
    Q_PROPERTY(QString heading READ heading CONSTANT)
public:
    static inline const QString kChangedText =
        QStringLiteral("This note changed while you were editing. Look at it again.");
    static inline const QString kFallbackText = QStringLiteral("O.ru could not read or write this note.");
    static inline const QString kNewerUnsavedText = QStringLiteral("Saved. Your newer changes are not saved yet.");
    static constexpr qsizetype kLimit = 12000;

    // `note`: the note being edited; nothing for a new note.
    MemoryEditorModel(MemoryStore &store, std::optional<MemoryNote> note, QObject *parent = nullptr);

    // The host's reactions; the editor removes its draft before calling them.
    std::function<void(const QString &title)> onSaved;
    std::function<void()> onCancel;

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString text() const { return m_text; }
    void setText(const QString &text);
    QString failure() const { return m_failure; }
    QString savedNotice() const { return m_savedNotice; }
    bool saving() const { return m_saving; }
    bool overLimit() const { return m_text.size() > kLimit; }
    // Only the length and a save under way hold Save back: a title the store
    // refuses is said by the store.
    bool canSave() const { return !m_saving && !overLimit(); }
    QString countText() const { return countText(m_text.size(), QLocale()); }
    static QString countText(qsizetype length, const QLocale &locale);
    QString countAccessibleText() const;
    QString firstFocus() const { return m_firstFocus; }
    QString heading() const { return m_draftKey.isEmpty() ? QStringLiteral("New note") : QStringLiteral("Edit note"); }
    QString draftKey() const { return m_draftKey; }
    const std::optional<MemoryStore::Replacing> &replacing() const { return m_replacing; }

    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

signals:
    void titleChanged();
    void textChanged();
    void failureChanged();
    void savedNoticeChanged();
    void savingChanged();
    void canSaveChanged();
    void saved(const QString &title);
    // A save ended, whatever came of it (tests wait on it).
    void saveEnded();

private:
    static QCoro::Task<void> run(QPointer<MemoryEditorModel> self, MemoryStore *store, QString title, QString text,
                                 std::optional<MemoryStore::Replacing> replacing, qint64 generation);
    void saveSucceeded(const QString &title, const QString &text,
                       const std::optional<MemoryStore::Replacing> &replacing, const MemoryStore::EditSaved &outcome);
    void setFailure(const QString &failure);
    void setSavedNotice(const QString &notice);
    void setSaving(bool saving);
    void setReplacing(std::optional<MemoryStore::Replacing> replacing);
    void keepDraft() const;
    void forgetDraft() const;

    MemoryStore &m_store;
    QString m_draftKey;
    std::optional<MemoryStore::Replacing> m_replacing;
    QString m_title;
    QString m_text;
    QString m_failure;
    QString m_savedNotice;
    QString m_firstFocus;
    bool m_saving = false;
};
