#pragma once
// Writing a note: a new one, or the text and title of one being edited. The
// edit carries the version it started from, so a note changed meanwhile is
// not overwritten: the person is told and keeps their text. Saving runs off
// the interface thread; the wash generation is read at the click.
#include "oru/Memory/Store/MemoryNote.h"
#include "oru/Memory/Store/MemoryStore.h"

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
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(QString heading READ heading CONSTANT)
public:
    static inline const QString kChangedText =
        QStringLiteral("This note changed while you were editing. Look at it again.");

    // `replacing`: the note being edited; nothing for a new note.
    MemoryEditorModel(MemoryStore &store, std::optional<MemoryNote> replacing, QObject *parent = nullptr);

    std::function<void(const QString &title)> onSaved;
    std::function<void()> onCancel;

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString text() const { return m_text; }
    void setText(const QString &text);
    QString failure() const { return m_failure; }
    bool saving() const { return m_saving; }
    bool canSave() const { return !m_saving && !m_title.trimmed().isEmpty(); }
    QString heading() const { return m_replacing ? QStringLiteral("Edit note") : QStringLiteral("New note"); }

    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

signals:
    void titleChanged();
    void textChanged();
    void failureChanged();
    void savingChanged();
    void canSaveChanged();
    void saved(const QString &title);

private:
    static QCoro::Task<void> run(QPointer<MemoryEditorModel> self, MemoryStore *store, QString title, QString text,
                                 std::optional<MemoryStore::Replacing> replacing, qint64 generation);
    void setFailure(const QString &failure);
    void setSaving(bool saving);

    MemoryStore &m_store;
    std::optional<MemoryStore::Replacing> m_replacing;
    QString m_title;
    QString m_text;
    QString m_failure;
    bool m_saving = false;
};
