#pragma once
// What the memory cards under an answer do when pressed, and what they run
// in the background, as one replaceable table: the cards call the memory
// turns only through it, so their tests can stand in for the notes folder.
// The default table calls the memory turns with the shared notes store and
// the application's settings.
//
// Everything here runs on the interface thread; the operations await their
// own store work on workers.
#include "oru/Memory/Store/MemoryCardCheck.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Message;
class QObject;
class MemoryStore;
class UserDefaults;

struct MemoryCardActions
{
    using Answer = std::shared_ptr<Message>;

    // The notes store the cards watch (its revision) and act on.
    std::shared_ptr<MemoryStore> store;
    // Where the Memory switch is read.
    UserDefaults *settings = nullptr;

    // The card check: undo blocker and restorable titles; none: no answer.
    std::function<QCoro::Task<std::optional<MemoryCardCheck::Result>>(Answer)> check;
    // The pending card's nudge: applying the answer's memory again.
    std::function<QCoro::Task<void>(Answer)> applyAnswer;
    // Whether memory work holds the answer now.
    std::function<bool(const QUuid &)> applying;

    std::function<QCoro::Task<bool>(Answer)> undoAnswerWrites;
    std::function<bool(const QString &title, Message &)> keepNote;
    // Throws the store's failure when the note could not be deleted.
    std::function<QCoro::Task<bool>(QString title, Answer)> confirmDeletion;
    std::function<QCoro::Task<bool>(Answer)> retryDeletes;
    std::function<QCoro::Task<bool>(QString title, Answer)> restoreDeletedNote;
    // Whether the title is still free in the folder the note was deleted
    // from; runs after the store's launch recovery, off the interface thread.
    std::function<QCoro::Task<bool>(QString title, std::optional<QString> folder)> canRestore;
    // Whether the answer can bring back its deleted note of that title.
    std::function<bool(const QUuid &, const QString &title)> restorePoint;

    std::function<QCoro::Task<bool>(Answer, QString title)> keepShrink;
    std::function<bool(Message &, const QString &title)> declineShrink;

    // Asks the application to open the note in Memory.
    std::function<void(const QString &title)> openNote;

    // The table in use: the installed one, else one over the shared store
    // and the standard settings.
    static std::shared_ptr<MemoryCardActions> shared();
    // nullptr restores the default.
    static void install(std::shared_ptr<MemoryCardActions> actions);
    // The memory turns with the given store and settings.
    static std::shared_ptr<MemoryCardActions> live(std::shared_ptr<MemoryStore> store, UserDefaults *settings);
};

// The end of every card action: awaits `step` (a failure is logged; the card
// shows the record as it stands), saves the answer's context (a failed save
// is logged and left to the next save), lets the answer leave the busy cards
// and calls `done`. The caller joined the busy cards before starting `step`.
QCoro::Task<void> finishCardAction(std::shared_ptr<Message> answer, QCoro::Task<void> step, std::function<void()> done);

// The answer a view was handed as a QML object, shared with its owner; none
// (logged) for anything else or a message nobody owns.
std::shared_ptr<Message> cardAnswer(QObject *message);

// The connections a card made to the answer it shows. They go when the card
// is handed another answer (clear) or goes itself, so a card never hears an
// answer it no longer shows.
class CardConnections
{
public:
    CardConnections() = default;
    CardConnections(const CardConnections &) = delete;
    CardConnections &operator=(const CardConnections &) = delete;
    ~CardConnections() { clear(); }

    void append(const QMetaObject::Connection &connection) { m_list.append(connection); }
    void clear()
    {
        for (const auto &connection : std::as_const(m_list))
            QObject::disconnect(connection);
        m_list.clear();
    }

private:
    QList<QMetaObject::Connection> m_list;
};
