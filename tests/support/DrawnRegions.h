#pragma once
// What the software renderer draws again, frame by frame, from its own log.
#include "support/CategoryLog.h"

#include <QList>
#include <QRect>
#include <QRegion>
#include <QRegularExpression>
#include <QString>

namespace OruTest {

// The regions the software renderer draws again while this lives (or until
// stop()), one per frame that draws anything, read from the renderer's own
// log ("render QRegion(x,y wxh) ..." or "render QRegion(size=n,
// bounds=(...) - [(x,y wxh), ...]) ..."): each region, and the number of
// rectangles the renderer kept it as. Its log lines go no further; every
// other message reaches the handler installed before.
class DrawnRegions
{
public:
    DrawnRegions() : m_log("qt.scenegraph.softwarecontext.renderer", [this](const QString &message) { take(message); })
    {
    }

    void stop() { m_log.stop(); }

    QList<QRegion> regions;
    // The rectangles of each region, as the renderer counted them (a region
    // put together again here may merge some).
    QList<int> rectangles;

private:
    void take(const QString &message)
    {
        if (!message.startsWith(QStringLiteral("render QRegion(")) || message.startsWith(QStringLiteral("render QRegion(null)")))
            return;
        static const QRegularExpression rect(QStringLiteral("\\((-?\\d+),(-?\\d+) (\\d+)x(\\d+)\\)"));
        static const QRegularExpression many(QStringLiteral("^render QRegion\\(size=(\\d+),"));
        // A region of many rectangles lists its bounds first.
        const qsizetype listed = message.indexOf(QStringLiteral(" - ["));
        QRegion region;
        for (auto found = rect.globalMatch(message, listed < 0 ? 0 : listed); found.hasNext();) {
            const auto one = found.next();
            region += QRect(one.captured(1).toInt(), one.captured(2).toInt(), one.captured(3).toInt(),
                            one.captured(4).toInt());
            if (listed < 0)
                break;
        }
        regions.append(region);
        const auto count = many.match(message);
        rectangles.append(count.hasMatch() ? count.captured(1).toInt() : 1);
    }

    // Last: it hands messages over until it is gone, and the lists are then still there.
    CategoryLog m_log;
};

} // namespace OruTest
