#pragma once
// The memory card under one answer: what the answer saved to Memory, what it
// could not save and why, the deletions that wait for the person, the ones
// that happened, and the status while its blocks still wait or retry. Also
// whether the quiet "Saving to Memory…" line belongs under the answer.
//
// It reads the answer's record afresh whenever the message, the notes
// store's revision, the Memory switch or its own state changes; it owns no
// stored data. It checks in the background whether the answer's saves can be
// undone and which deleted notes can come back (again whenever the store's
// revision or the record changes; an answer for an outdated state is
// dropped). Its buttons run one at a time per answer across every card and
// row of that answer (the busy cards); after each the message's context is
// saved, its failure ignored. Interface thread.
#include "oru/Interface/Memory/MemoryCardActions.h"
#include "oru/Interface/Memory/MemoryCardContent.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class Message;

class MemorySavedCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *message READ messageObject WRITE setMessageObject NOTIFY messageChanged)
    // "none", "settled" or "pending".
    Q_PROPERTY(QString kind READ kind NOTIFY contentChanged)
    Q_PROPERTY(bool undoneLine READ undoneLine NOTIFY contentChanged)
    // One entry per live save: {prefix, title, accessibleName}.
    Q_PROPERTY(QVariantList savedLines READ savedLines NOTIFY contentChanged)
    // "none", "undo", "notHeld" or "changed".
    Q_PROPERTY(QString undoControl READ undoControl NOTIFY contentChanged)
    Q_PROPERTY(QStringList warnings READ warnings NOTIFY contentChanged)
    Q_PROPERTY(QStringList pendingLines READ pendingLines NOTIFY contentChanged)
    Q_PROPERTY(QString status READ status NOTIFY contentChanged)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY contentChanged)
    // One entry per row: {kind, title, text, trailing, write, buttons...}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY contentChanged)
    Q_PROPERTY(bool showsSavingLine READ showsSavingLine NOTIFY contentChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit MemorySavedCardModel(QObject *parent = nullptr);

    QObject *messageObject() const;
    void setMessageObject(QObject *message);
    void setMessage(const std::shared_ptr<Message> &message);

    const MemoryCard::Content &content() const { return m_content; }
    const MemoryCard::CardState &state() const { return m_state; }

    QString kind() const;
    bool undoneLine() const { return m_content.undoneLine; }
    QVariantList savedLines() const;
    QString undoControl() const;
    QStringList warnings() const { return m_content.warnings; }
    QStringList pendingLines() const { return m_content.pendingLines; }
    QString status() const { return m_content.status; }
    QString statusSymbol() const { return m_content.statusSymbol; }
    QVariantList rows() const;
    bool showsSavingLine() const { return m_savingLine; }
    bool busy() const { return m_busy; }

    // The saved line: opens the note in Memory.
    Q_INVOKABLE void openNote(const QString &title);
    // Undo of the answer's saves.
    Q_INVOKABLE void undo();
    // Keep and Delete of a pending deletion.
    Q_INVOKABLE void keep(const QString &title);
    Q_INVOKABLE void confirmDelete(const QString &title);
    // Try again of a confirmed deletion that did not run.
    Q_INVOKABLE void tryAgain();
    // Undo of a deleted note.
    Q_INVOKABLE void restore(const QString &title);

signals:
    void messageChanged();
    void contentChanged();
    void busyChanged();

private:
    using Answer = std::shared_ptr<Message>;
    using Actions = std::shared_ptr<MemoryCardActions>;

    void refresh();
    void storeChanged();
    void startCheck();
    void nudgePending();
    MemoryCardCheck::Key currentKey() const;
    bool memoryOn() const;
    void applyCheck(const MemoryCardCheck::Result &result);
    void setBusy(bool busy);
    // The runner: joins the busy cards (or ignores the press), then runs
    // `step` to its end and cleans up.
    template <typename Step>
    void run(Step step);
    // The applying guard; true when the action may go on.
    bool mayAct();

    static QCoro::Task<void> checkTask(QPointer<MemorySavedCardModel> self, Actions actions, Answer answer,
                                       MemoryCardCheck::Key key, quint64 token);
    static QCoro::Task<void> undoStep(QPointer<MemorySavedCardModel> self, Actions actions, Answer answer);
    static QCoro::Task<void> keepStep(QPointer<MemorySavedCardModel> self, Actions actions, Answer answer,
                                      QString title);
    static QCoro::Task<void> deleteStep(QPointer<MemorySavedCardModel> self, Actions actions, Answer answer,
                                        QString title);
    static QCoro::Task<void> retryStep(Actions actions, Answer answer);
    static QCoro::Task<void> restoreStep(QPointer<MemorySavedCardModel> self, Actions actions, Answer answer,
                                         QString title, std::optional<QString> folder);

    Answer m_message;
    Actions m_actions;
    CardConnections m_connections;
    MemoryCard::CardState m_state;
    MemoryCard::Content m_content;
    bool m_savingLine = false;
    bool m_busy = false;
    std::optional<MemoryCardCheck::Key> m_checkedKey;
    quint64 m_checkToken = 0;
};
