#pragma once
// The detail of the Memory tab for one note, chosen by title: the note read
// from the store (title, when it was edited, the body with its task boxes)
// beside the note's conversation, with Edit, Share and Delete. It also says
// why there is no note: still reading, the note is gone (with its
// conversation when it had one), the file cannot be read or is being put
// back, or the notes folder cannot be reached. A note renamed elsewhere is
// followed through its conversation. Nothing is read while Memory is locked.
// Interface thread; the store's work runs on its workers.
#include "oru/Interface/Memory/Notes/MemoryLockGateModel.h"
#include "oru/Interface/Memory/Notes/MemoryNoteDeletion.h"
#include "oru/Interface/Memory/Notes/MemoryNoteTalkModel.h"
#include "oru/Interface/Memory/Notes/MemoryReaderBodyModel.h"
#include "oru/Memory/Store/MemoryNote.h"

#include <QDateTime>
#include "oru/Interface/Memory/Notes/MemoryUnavailableModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class MemoryEditorModel;
class MemoryLock;
class MemoryStore;
class ModelContext;
class UserDefaults;

class MemoryNoteScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MemoryUnavailableModel *unavailable READ unavailable CONSTANT)
    QML_UNCREATABLE("made by the Memory detail")
    Q_PROPERTY(QString title READ title CONSTANT)
    // "loading", "note", "unavailable", "unreadable", "deleted" or "missing".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString noteTitle READ noteTitle NOTIFY changed)
    Q_PROPERTY(QString editedLine READ editedLine NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(MemoryReaderBodyModel *body READ body CONSTANT)
    Q_PROPERTY(MemoryNoteTalkModel *talk READ talk CONSTANT)
    Q_PROPERTY(MemoryLockGateModel *gate READ gate CONSTANT)
    Q_PROPERTY(MemoryEditorModel *editor READ editor NOTIFY editingChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)
    Q_PROPERTY(bool deleteAsking READ deleteAsking NOTIFY deleteAskChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY deleteAskChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)
    Q_PROPERTY(QVariantList actions READ actions CONSTANT)
public:
    MemoryUnavailableModel *unavailable() { return &m_unavailable; }
    static inline const QString kCouldNotRead = QStringLiteral("This note could not be read");
    static inline const QString kBeingPutBack =
        QStringLiteral("This note is being put back. It will be here as soon as O.ru can finish.");
    static constexpr double kWideLayoutWidth = 820;

    MemoryNoteScreenModel(const QString &title, MemoryStore &store, MemoryLock &lock, UserDefaults &defaults,
                          ModelContext *context, QObject *parent = nullptr);
    ~MemoryNoteScreenModel() override;

    // After this screen deleted its note.
    std::function<void()> onGone;
    // The note's new title: renamed here, or found renamed elsewhere.
    std::function<void(const QString &title)> onRenamed;
    // Hands a note file to the desktop so the person can pass it on.
    std::function<void(const QString &path)> onShare;
    // The clock the edited line is read against (tests).
    std::function<QDateTime()> clock;

    QString title() const { return m_title; }
    QString state() const;
    QString noteTitle() const { return m_note ? m_note->title : m_title; }
    QString editedLine() const;
    QString message() const;
    QString failure() const { return m_failure.value_or(QString()); }
    const std::optional<MemoryNote> &note() const { return m_note; }
    std::optional<QUuid> conversationId() const { return m_conversationId; }
    MemoryReaderBodyModel *body() { return &m_body; }
    MemoryNoteTalkModel *talk() { return m_talk; }
    MemoryLockGateModel *gate() { return &m_gate; }
    MemoryEditorModel *editor() const { return m_editor; }
    bool editing() const { return m_editor != nullptr; }
    bool deleteAsking() const { return m_deleteAsk.asking(); }
    QString deleteTitle() const;
    QString deleteMessage() const { return PendingNoteDelete::kMessage; }
    // The note actions menu: {label, symbol, destructive, action}.
    QVariantList actions() const;

    // Side by side at 820 points and wider; stacked below.
    Q_INVOKABLE static bool wideLayout(double width) { return width >= kWideLayoutWidth; }

    // The screen came on view: the first reading starts.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void act(const QString &action);
    Q_INVOKABLE void edit();
    Q_INVOKABLE void share();
    Q_INVOKABLE void askDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void toggleTask(int line);
    // The editor saved under `savedTitle`.
    void saved(const QString &before, const QString &savedTitle);
    Q_INVOKABLE void closeEditor();

    // The key of the reading shown: title, "#", revision, "#", unlocked.
    QString loadKey() const;
    // Reads the note now (also after a failed task toggle).
    QCoro::Task<void> load();

signals:
    void changed();
    void editingChanged();
    void deleteAskChanged();
    // A reading or an action ended (tests wait on it).
    void settled();

private:
    void keyMaybeChanged();
    static QCoro::Task<void> keyedLoad(QPointer<MemoryNoteScreenModel> self, quint64 generation);
    static QCoro::Task<void> followRename(QPointer<MemoryNoteScreenModel> self, quint64 generation);
    static QCoro::Task<void> runDelete(QPointer<MemoryNoteScreenModel> self, MemoryNote note, qint64 generation);
    static QCoro::Task<void> runShare(QPointer<MemoryNoteScreenModel> self, MemoryNote note, qint64 generation);
    static QCoro::Task<void> runToggle(QPointer<MemoryNoteScreenModel> self, MemoryNote note, int line,
                                       qint64 generation);
    void setFailure(std::optional<QString> failure);
    void findConversation();

    QString m_title;
    MemoryStore &m_store;
    MemoryLock &m_lock;
    UserDefaults &m_defaults;
    MemoryUnavailableModel m_unavailable;
    QPointer<ModelContext> m_context;
    std::optional<MemoryNote> m_note;
    bool m_missing = false;
    bool m_unreadable = false;
    QString m_loadError = kCouldNotRead;
    bool m_folderUnavailable = false;
    std::optional<QUuid> m_conversationId;
    PendingNoteDelete m_deleteAsk;
    std::optional<QString> m_failure;
    MemoryReaderBodyModel m_body;
    MemoryLockGateModel m_gate;
    MemoryNoteTalkModel *m_talk;
    MemoryEditorModel *m_editor = nullptr;
    QString m_key;
    bool m_appeared = false;
    quint64 m_generation = 0;
};
