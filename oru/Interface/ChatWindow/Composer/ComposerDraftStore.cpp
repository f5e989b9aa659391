#include "oru/Interface/ChatWindow/Composer/ComposerDraftStore.h"

#include "oru/Chat/ComposerDrafts.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QCoreApplication>

ComposerDraftStore::ComposerDraftStore(UserDefaults *defaults, ContinuousClock *clock, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_clock(clock)
{
}

ComposerDraftStore::~ComposerDraftStore()
{
    flush();
}

ComposerDraftStore &ComposerDraftStore::shared()
{
    static ComposerDraftStore *store = [] {
        auto *made = new ComposerDraftStore();
        // Held drafts reach the defaults before the program ends and before
        // the chat tidies the drafts of conversations that go.
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, [made] { made->flush(); });
        ComposerDrafts::heldWritesFlusher() = [made] { made->flush(); };
        return made;
    }();
    return *store;
}

UserDefaults &ComposerDraftStore::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

ContinuousClock &ComposerDraftStore::clock() const
{
    return m_clock ? *m_clock : ContinuousClock::standard();
}

void ComposerDraftStore::store(const QUuid &conversationId, const QString &text)
{
    m_held.insert(conversationId, text);
    if (m_wait)
        return; // the running wait writes this text too
    m_wait.emplace();
    writeAfterInterval(m_wait->token());
}

QCoro::Task<void> ComposerDraftStore::writeAfterInterval(CancelToken token)
{
    try {
        co_await clock().sleep(kWriteInterval, token);
    } catch (const Cancelled &) {
        if (token.isCancelled())
            co_return; // flush() ended the wait and wrote the drafts (also when the store goes)
        // The clock went away under the wait: write now, and let the next
        // change start a wait of its own.
        qCInfo(ORU_LOG_APP("composer")) << "the drafts' write wait ended with its clock - writing the held drafts now";
        m_wait.reset();
        flush();
        co_return;
    }
    if (token.isCancelled())
        co_return; // woke just as a flush ended this wait; a newer wait may be running
    m_wait.reset();
    flush();
}

void ComposerDraftStore::cancelWait()
{
    if (!m_wait)
        return;
    CancelSource wait = *m_wait;
    m_wait.reset();
    wait.cancel();
}

void ComposerDraftStore::flush()
{
    cancelWait();
    if (m_held.isEmpty())
        return;
    const auto held = std::exchange(m_held, {});
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        ComposerDrafts::save(it.value(), it.key(), defaults());
}

QString ComposerDraftStore::draft(const QUuid &conversationId) const
{
    const auto held = m_held.constFind(conversationId);
    if (held != m_held.cend())
        return *held;
    return ComposerDrafts::load(defaults()).value(ComposerDrafts::keyFor(conversationId));
}

void ComposerDraftStore::forget(const QSet<QUuid> &conversationIds)
{
    for (const QUuid &id : conversationIds)
        m_held.remove(id);
    ComposerDrafts::dropConversations(conversationIds, defaults());
}

void ComposerDraftStore::pruneToConversations(const QSet<QUuid> &existingIds)
{
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (existingIds.contains(it.key()))
            ++it;
        else
            it = m_held.erase(it);
    }
    ComposerDrafts::retainConversations(existingIds, defaults());
}
