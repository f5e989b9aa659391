/*
 * Answers whether the screen tools may be offered by putting the question to the shared system
 * afresh on each call; without a system the answer is no.
 */
#include "oru/Screen/Tools/ScreenOffer.h"

#include "oru/Screen/Tools/ScreenAccess.h"

#include <QFile>

ScreenLiveOffer::ScreenLiveOffer(std::shared_ptr<const ScreenSystem> system,
                                       std::function<bool()> helpersKnown)
    : m_system(std::move(system)), m_helpersKnown(std::move(helpersKnown))
{
}

bool ScreenLiveOffer::toolsOffered() const
{
    return m_system && ScreenAccess::toolsOffered(*m_system, m_helpersKnown);
}

bool ScreenLiveOffer::processTableReadable()
{
    // A failed first read also stays the answer until the process exits.
    static const bool readable = [] {
        QFile stat(QStringLiteral("/proc/self/stat"));
        return stat.open(QIODevice::ReadOnly) && !stat.readAll().isEmpty();
    }();
    return readable;
}
