/*
 * Holds one replaceable callback and signals only when its presence flips, so swapping one action
 * for another emits nothing.
 */
#include "oru/Interface/Errand/AddCreditsKey.h"

AddCreditsKey::AddCreditsKey(QObject *parent) : QObject(parent) {}

void AddCreditsKey::setAction(Action action)
{
    const bool had = available();
    m_action = std::move(action);
    if (had != available())
        emit actionChanged();
}

void AddCreditsKey::addCredits()
{
    if (m_action)
        m_action();
}
