/*
 * Routes finished documents and notes to the sink registered for their conversation, or keeps them
 * in lists per conversation while there is none. Registering a sink drains those lists.
 * handOverForSaving() works differently: it holds nothing and passes a receipt whose shared state
 * reports a single answer, with destruction standing in for a refusal. Delivery methods copy the
 * sink before calling it, because a callback may register or unregister windows while it runs.
 */
#include "oru/Interface/Answer/TrayDelivery.h"
#include "oru/Platform/ServiceSlot.h"

#include "oru/Platform/Async.h"

// ---------------------------------------------------------------------------
// DocumentReceipt

struct DocumentReceipt::State
{
    Outcome outcome;
    bool answered = false;

    // Runs when the last copy of the receipt goes, which may be long after the hand-over if the
    // window keeps one.
    ~State()
    {
        // Dropped unanswered: the document was not saved.
        if (!answered && outcome) {
            answered = true;
            outcome(false);
        }
    }

    void answer(bool saved)
    {
        if (answered)
            return;
        // Set before the call, so an outcome that answers again through another copy of the
        // receipt stops at the check above.
        answered = true;
        if (outcome)
            outcome(saved);
    }
};

// With no outcome set, an answer only flips the flag and the destructor has nothing to report.
DocumentReceipt::DocumentReceipt() : m_state(std::make_shared<State>()) {}

DocumentReceipt::DocumentReceipt(Outcome outcome) : m_state(std::make_shared<State>())
{
    m_state->outcome = std::move(outcome);
}

void DocumentReceipt::saved() const
{
    m_state->answer(true);
}

void DocumentReceipt::cancelled() const
{
    m_state->answer(false);
}

bool DocumentReceipt::isAnswered() const
{
    return m_state->answered;
}

// ---------------------------------------------------------------------------
// TrayDelivery

const QString &TrayDelivery::overflowNotice()
{
    static const QString notice = QStringLiteral("O.ru could hold only the last ") + QString::number(holdLimit)
        + QStringLiteral(" files that finished while this chat was closed. Choose the others again.");
    return notice;
}

TrayDelivery &TrayDelivery::shared()
{
    return ServiceSlot<TrayDelivery>::get([] { return new TrayDelivery(); });
}

void TrayDelivery::install(TrayDelivery *delivery)
{
    ServiceSlot<TrayDelivery>::install(delivery);
}

std::pair<TrayDelivery::Registration, bool> TrayDelivery::registerSink(const QUuid &conversation, Sink sink)
{
    assertMainThread("TrayDelivery::registerSink");
    // The fresh token sets this registration apart from earlier ones for the same conversation;
    // unregister() depends on it.
    const Registration registration{conversation, QUuid::createUuid()};
    // Stored before the held items go out, so whatever a callback delivers meanwhile finds this
    // sink instead of being held.
    m_sinks.insert(conversation, {registration, sink});

    // take() empties the stored list before the loop, so callbacks that change the tray cannot
    // disturb the iteration or cause an item to be handed over twice.
    const QList<Held<DocumentText::Doc>> documents = m_waiting.take(conversation);
    for (const Held<DocumentText::Doc> &held : documents) {
        if (sink.document)
            sink.document(held.value, DocumentReceipt());
        // Runs even when the sink has no document callback: the item has left the tray either way.
        if (held.accepted)
            held.accepted();
    }
    const QList<Held<QString>> notes = m_waitingNotes.take(conversation);
    for (const Held<QString> &held : notes) {
        if (sink.note)
            sink.note(held.value);
        if (held.accepted)
            held.accepted();
    }
    // remove() tells whether the mark was there and clears it, so one overflow is returned to one
    // registration only.
    const bool overflowed = m_overflowed.remove(conversation);
    return {registration, overflowed};
}

void TrayDelivery::unregister(const Registration &registration)
{
    assertMainThread("TrayDelivery::unregister");
    const auto it = m_sinks.find(registration.conversation);
    // Example: window B registers for a conversation that window A was showing. When A goes away
    // later, its old token does not match and B's sink stays.
    if (it != m_sinks.end() && it->first == registration)
        m_sinks.erase(it);
}

bool TrayDelivery::deliverDocument(const DocumentText::Doc &document, const QUuid &conversation, bool holdIfClosed,
                                   std::function<void()> accepted)
{
    assertMainThread("TrayDelivery::deliverDocument");
    if (const auto it = m_sinks.constFind(conversation); it != m_sinks.constEnd()) {
        const Sink sink = it->second; // the callbacks may change the registry
        if (sink.document)
            sink.document(document, DocumentReceipt());
        if (accepted)
            accepted();
        return true;
    }
    if (!holdIfClosed)
        return false;
    QList<Held<DocumentText::Doc>> &list = m_waiting[conversation];
    list.append({document, std::move(accepted)});
    // Checked after appending, so the ninth document pushes out the first and eight remain. The
    // dropped item's accepted is not run.
    if (list.size() > holdLimit) {
        const Held<DocumentText::Doc> dropped = list.takeFirst();
        if (!dropped.value.transcriptionKey)
            m_overflowed.insert(conversation);
    }
    // False means only that no window has it yet; the document may well be held.
    return false;
}

void TrayDelivery::deliverNote(const QString &note, const QUuid &conversation, std::function<void()> accepted)
{
    assertMainThread("TrayDelivery::deliverNote");
    if (const auto it = m_sinks.constFind(conversation); it != m_sinks.constEnd()) {
        const Sink sink = it->second;
        if (sink.note)
            sink.note(note);
        if (accepted)
            accepted();
        return;
    }
    QList<Held<QString>> &list = m_waitingNotes[conversation];
    list.append({note, std::move(accepted)});
    // A dropped note leaves no overflow mark, so registerSink() does not report its loss.
    if (list.size() > holdLimit)
        list.removeFirst();
}

bool TrayDelivery::handOverForSaving(const DocumentText::Doc &document, const QUuid &conversation,
                                     DocumentReceipt::Outcome outcome)
{
    assertMainThread("TrayDelivery::handOverForSaving");
    const auto it = m_sinks.constFind(conversation);
    // Tested before the receipt exists. Once the outcome is inside a receipt, merely dropping that
    // receipt would report false.
    if (it == m_sinks.constEnd())
        return false;
    const Sink sink = it->second;
    // If the sink has no document callback, this receipt dies unanswered when the method ends: the
    // outcome gets false although the method returns true.
    DocumentReceipt receipt(std::move(outcome));
    if (sink.document)
        sink.document(document, receipt);
    return true;
}

void TrayDelivery::dropConversation(const QUuid &conversation)
{
    assertMainThread("TrayDelivery::dropConversation");
    // Receipts already given to a window are not revoked; their outcomes still run when they are
    // answered or dropped.
    m_sinks.remove(conversation);
    m_waiting.remove(conversation);
    m_waitingNotes.remove(conversation);
    m_overflowed.remove(conversation);
}

void TrayDelivery::reset()
{
    assertMainThread("TrayDelivery::reset");
    m_sinks.clear();
    m_waiting.clear();
    m_waitingNotes.clear();
    m_overflowed.clear();
}

QList<DocumentText::Doc> TrayDelivery::heldDocuments(const QUuid &conversation) const
{
    QList<DocumentText::Doc> documents;
    // value() gives an empty list for an unknown conversation and, unlike operator[], adds no
    // entry.
    for (const Held<DocumentText::Doc> &held : m_waiting.value(conversation))
        documents.append(held.value);
    return documents;
}

QStringList TrayDelivery::heldNotes(const QUuid &conversation) const
{
    QStringList notes;
    for (const Held<QString> &held : m_waitingNotes.value(conversation))
        notes.append(held.value);
    return notes;
}
