/*
 * Joins the lock's state and the lock setting into one changed() signal for the locked view, and
 * passes the view's requests on to the lock.
 */
#include "oru/Interface/Memory/Notes/MemoryLockGateModel.h"

#include "oru/Interface/Memory/Notes/MemoryNotice.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Platform/UserDefaults.h"

MemoryLockGateModel::MemoryLockGateModel(MemoryLock &lock, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_lock(lock), m_defaults(defaults)
{
    // Whether the gate is open depends on both the lock and the setting, and isOpen() works it out
    // anew on each call, so a change in either must be signalled.
    for (const auto signal : {&MemoryLock::unlockedThisLaunchChanged, &MemoryLock::askingChanged,
                              &MemoryLock::failureChanged})
        connect(&m_lock, signal, this, &MemoryLockGateModel::changed);
    m_defaults.observe(MemoryLock::kLockSettingKey, this, [this] { emit changed(); });
}

bool MemoryLockGateModel::isOpen() const
{
    return !memoryIsLocked(m_lock, m_defaults);
}

bool MemoryLockGateModel::asking() const
{
    return m_lock.asking();
}

QString MemoryLockGateModel::failure() const
{
    return m_lock.failureText();
}

void MemoryLockGateModel::unlockNow()
{
    m_lock.unlock();
}

void MemoryLockGateModel::lockedViewShown()
{
    if (!isOpen())
        m_lock.openIfNoPasscode();
}
