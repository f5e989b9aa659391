#pragma once
// One screen, many errands: whole plan and action sequences of different
// calls never overlap. The owner is a call id; the mutex guards it only for
// a few instructions and is never held across a wait.
#include <QUuid>

#include <mutex>
#include <optional>

class ScreenLock
{
public:
    ScreenLock() = default;
    ScreenLock(const ScreenLock &) = delete;
    ScreenLock &operator=(const ScreenLock &) = delete;

    // The process's one instance, free when made.
    static ScreenLock &shared();

    // Takes the screen for `id` when it is free or already `id`'s.
    bool claim(const QUuid &id);
    // Frees the screen when `id` holds it; anything else changes nothing.
    void release(const QUuid &id);
    std::optional<QUuid> owner() const;

private:
    mutable std::mutex m_lock;
    std::optional<QUuid> m_owner;
};
