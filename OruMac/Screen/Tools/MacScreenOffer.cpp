/*
 * Answers whether the screen tools can be offered and whether this process can read its own entry
 * under /proc.
 */
#include "OruMac/Screen/Tools/MacScreenOffer.h"

#include "OruMac/Screen/Tools/MacScreenAccess.h"

#include <QFile>

MacScreenLiveOffer::MacScreenLiveOffer(std::shared_ptr<const MacScreenSystem> system,
                                       std::function<bool()> helpersKnown)
    : m_system(std::move(system)), m_helpersKnown(std::move(helpersKnown))
{
}

bool MacScreenLiveOffer::toolsOffered() const
{
    return m_system && MacScreenAccess::toolsOffered(*m_system, m_helpersKnown);
}

bool MacScreenLiveOffer::processTableReadable()
{
    // Probed once, on the first call, and kept for the process's life.
    static const bool readable = [] {
        QFile stat(QStringLiteral("/proc/self/stat"));
        return stat.open(QIODevice::ReadOnly) && !stat.readAll().isEmpty();
    }();
    return readable;
}
