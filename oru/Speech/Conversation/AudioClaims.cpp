/*
 * Keeps a set of owners and one stop function under a single lock. Claiming or stopping takes that
 * function out under the lock and runs it afterwards, so it runs at most once and may itself call
 * back in here. The live flag has its own lock, independent of the claims.
 */
#include "oru/Speech/Conversation/AudioClaims.h"

#include <atomic>

AudioClaims &AudioClaims::shared()
{
    static AudioClaims claims;
    return claims;
}

void AudioClaims::claim(const void *owner)
{
    std::function<void()> stop;
    {
        const std::lock_guard guard(m_lock);
        m_owners.insert(owner);
        stop = std::exchange(m_stopPlaying, {});
    }
    if (stop)
        stop();
}

void AudioClaims::release(const void *owner)
{
    const std::lock_guard guard(m_lock);
    m_owners.erase(owner);
}

void AudioClaims::stopPreview()
{
    std::function<void()> stop;
    {
        const std::lock_guard guard(m_lock);
        stop = std::exchange(m_stopPlaying, {});
    }
    if (stop)
        stop();
}

bool AudioClaims::claimed() const
{
    const std::lock_guard guard(m_lock);
    return !m_owners.empty();
}

bool AudioClaims::startPreview(const std::function<void()> &play, std::function<void()> stop)
{
    const std::lock_guard guard(m_lock);
    if (!m_owners.empty())
        return false;
    m_stopPlaying = std::move(stop);
    // Runs with the lock held, so no claim can slip in between the check and the start. play must
    // not call back into this object: the mutex is not recursive.
    play();
    return true;
}

namespace {
std::mutex g_liveLock;
bool g_live = false;
} // namespace

bool VoiceSession::live()
{
    const std::lock_guard guard(g_liveLock);
    return g_live;
}

void VoiceSession::setLive(bool live)
{
    const std::lock_guard guard(g_liveLock);
    g_live = live;
}

VoiceSessionNotice &VoiceSessionNotice::shared()
{
    static VoiceSessionNotice notice;
    return notice;
}
