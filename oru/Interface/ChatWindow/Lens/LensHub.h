#pragma once
// The holder of the one live lens session.
//
// The offline queue is the only part of the program that reaches the lens:
// when it drains a queued question of the lens conversation it asks the hub
// for the live session. The hub keeps that session until it stops being
// usable (its conversation was deleted or detached, or it was retired) and
// then replaces it with a new one on the next call; the old one is retired
// first so anything observing it knows.
//
// One hub per program, owned by the composition root and installed here;
// without one, shared() is a hub made on first use. Interface thread only.
#include "oru/Interface/ChatWindow/Lens/LensSession.h"

#include <QObject>

#include <memory>

class ModelContext;

class LensHub : public QObject
{
    Q_OBJECT

public:
    explicit LensHub(QObject *parent = nullptr);
    ~LensHub() override;

    static LensHub &shared();
    // Installs the instance shared() returns (nullptr: back to the fallback). Not owned.
    static void install(LensHub *hub);
    // Hands the shared hub to the offline queue (and nothing, with false).
    static void connectOfflineQueue(bool connect = true);

    // The live session; a usable one is returned as it is, even for another
    // context; otherwise it is retired and a new one is made for this context.
    std::shared_ptr<LensSession> liveSession(ModelContext &context);
    // The live session as held (none before the first liveSession call).
    const std::shared_ptr<LensSession> &live() const { return m_live; }
    // Lets the live session go (tests, and the root before the store closes).
    void reset();

private:
    std::shared_ptr<LensSession> m_live;
};
