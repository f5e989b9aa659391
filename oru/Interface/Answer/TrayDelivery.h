#pragma once
// The hand-over of finished attachment work to the chat window that shows a
// conversation.
//
// A chat window registers a sink (a document callback and a note callback)
// for its conversation when it is shown and unregisters when it goes away.
// Documents and notes addressed to a conversation go to its sink at once;
// while no window shows the conversation the tray holds up to 8 documents and
// 8 notes for it (oldest dropped first) and hands them over, documents before
// notes, each group oldest first, when a window registers. A held document
// without a transcription key lost to the limit is announced once with
// overflowNotice() at the next registration.
//
// Documents come with a DocumentReceipt: the window answers saved() once the
// document is written where the person chose, or cancelled() when the save
// was abandoned (a receipt dropped unanswered counts as cancelled). The
// transcription hub relies on it: a transcript is marked delivered and its
// job forgotten only after saved(); a cancelled save keeps it for the next
// time the chat opens. The window must not forget the job itself.
//
// One process-wide instance (shared()), main thread only. Held items live in
// memory only.
#include "oru/Context/DocumentText.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The window's answer about one handed-over document. Copies share one
// answer; the first of saved()/cancelled() counts, later ones are ignored.
class DocumentReceipt
{
public:
    using Outcome = std::function<void(bool saved)>;

    // A receipt nobody waits for.
    DocumentReceipt();
    // A receipt that reports its answer to `outcome` (once).
    explicit DocumentReceipt(Outcome outcome);

    void saved() const;
    void cancelled() const;
    bool isAnswered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

class TrayDelivery
{
public:
    static constexpr int holdLimit = 8;

    struct Registration
    {
        QUuid conversation;
        QUuid token; // new for every registration
        bool operator==(const Registration &) const = default;
    };

    struct Sink
    {
        std::function<void(const DocumentText::Doc &, DocumentReceipt)> document;
        std::function<void(const QString &)> note;
    };

    template<class T>
    struct Held
    {
        T value;
        std::function<void()> accepted; // runs once, right after the value reached a sink
    };

    // "O.ru could hold only the last 8 files that finished while this chat was
    // closed. Choose the others again." (built once).
    static const QString &overflowNotice();

    // The installed delivery; without one a delivery made on first use.
    static TrayDelivery &shared();
    // Installs the instance shared() returns (the composition root's, or a
    // test's); nullptr goes back to the fallback. Not owned.
    static void install(TrayDelivery *delivery);
    TrayDelivery() = default;

    // Registers the window's sink for the conversation (the latest
    // registration wins), hands it every held document and then every held
    // note, oldest first, running each `accepted` right after its item, and
    // clears the overflow mark. Returns the registration and whether the
    // conversation was marked overflowed.
    std::pair<Registration, bool> registerSink(const QUuid &conversation, Sink sink);
    // Removes the sink only when `registration` is the conversation's current one.
    void unregister(const Registration &registration);

    // True when the document reached a sink now. Without a window: held when
    // holdIfClosed (the oldest beyond 8 dropped), else dropped at once;
    // `accepted` never runs for a dropped document.
    bool deliverDocument(const DocumentText::Doc &document, const QUuid &conversation, bool holdIfClosed,
                         std::function<void()> accepted = {});
    // A note always waits when no window is registered (the oldest beyond 8 dropped).
    void deliverNote(const QString &note, const QUuid &conversation, std::function<void()> accepted = {});

    // Hands a document to the conversation's window now, with a receipt that
    // reports the window's answer to `outcome`; false (and `outcome` never
    // runs) when no window is registered. Nothing is held.
    bool handOverForSaving(const DocumentText::Doc &document, const QUuid &conversation,
                           DocumentReceipt::Outcome outcome);

    // Forgets the conversation's sink, held items and overflow mark; held
    // items' `accepted` never run.
    void dropConversation(const QUuid &conversation);
    // Forgets everything.
    void reset();

    bool hasSink(const QUuid &conversation) const { return m_sinks.contains(conversation); }
    QList<DocumentText::Doc> heldDocuments(const QUuid &conversation) const;
    QStringList heldNotes(const QUuid &conversation) const;
    bool isOverflowed(const QUuid &conversation) const { return m_overflowed.contains(conversation); }

private:
    QHash<QUuid, std::pair<Registration, Sink>> m_sinks;
    QHash<QUuid, QList<Held<DocumentText::Doc>>> m_waiting;
    QHash<QUuid, QList<Held<QString>>> m_waitingNotes;
    QSet<QUuid> m_overflowed;
};
