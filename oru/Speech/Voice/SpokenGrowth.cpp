#include "oru/Speech/Voice/SpokenGrowth.h"

#include <algorithm>

namespace Voice {

void GrowthAhead::forget()
{
    m_next = QString();
    m_of = nullptr;
    m_lastSize = 0;
}

bool GrowthAhead::step(QString &text)
{
    const qsizetype size = text.size();
    // A text that moved (Qt reallocated or slid it, or it was replaced) or
    // shrank is no longer the one being copied.
    if (m_of && (text.constData() != m_of || size < m_next.size() || size < m_lastSize))
        forget();
    if (!m_of) {
        const QString::DataPointer &d = text.data_ptr();
        if (size < kFrom || !text.isDetached() || 2 * size < d.constAllocatedCapacity())
            return false;
        m_next.reserve(2 * d.constAllocatedCapacity());
        m_of = text.constData();
        m_lastSize = size;
    }
    // Twice what arrived since the last step besides the step, so the copy
    // catches up before the appends fill the half left, however large they are.
    const qsizetype arrived = size - m_lastSize;
    m_lastSize = size;
    const qsizetype count = std::min(size - m_next.size(), kStep + 2 * arrived);
    m_next.append(QStringView(text).mid(m_next.size(), count));
    if (m_next.size() < size)
        return false;
    // Checked whole once: only appends were assumed between the steps.
    const bool same = m_next == text;
    if (same)
        text = std::move(m_next);
    forget();
    return same;
}

} // namespace Voice
