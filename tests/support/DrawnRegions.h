#pragma once
// What the software renderer draws again, frame by frame, from its own log.
#include <QList>
#include <QLoggingCategory>
#include <QMessageLogContext>
#include <QRect>
#include <QRegion>
#include <QRegularExpression>
#include <QString>

namespace OruTest {

// The regions the software renderer draws again while this lives, one per
// frame that draws anything, read from the renderer's own log ("render
// QRegion(x,y wxh) ..." or "render QRegion(size=n, bounds=(...) - [(x,y wxh),
// ...]) ..."): each region, and the number of rectangles the renderer kept
// it as. Its log lines go no further; every other message reaches the
// handler installed before.
class DrawnRegions
{
public:
    DrawnRegions()
    {
        current() = this;
        QLoggingCategory::setFilterRules(QStringLiteral("qt.scenegraph.softwarecontext.renderer.debug=true"));
        m_previous = qInstallMessageHandler(&DrawnRegions::route);
    }
    ~DrawnRegions() { stop(); }
    DrawnRegions(const DrawnRegions &) = delete;
    DrawnRegions &operator=(const DrawnRegions &) = delete;

    void stop()
    {
        if (current() != this)
            return;
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        current() = nullptr;
    }

    QList<QRegion> regions;
    // The rectangles of each region, as the renderer counted them (a region
    // put together again here may merge some).
    QList<int> rectangles;

private:
    static DrawnRegions *&current()
    {
        static DrawnRegions *recorder = nullptr;
        return recorder;
    }
    static void route(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        DrawnRegions *self = current();
        if (self && context.category && qstrcmp(context.category, "qt.scenegraph.softwarecontext.renderer") == 0) {
            if (message.startsWith(QStringLiteral("render QRegion(")) && !message.startsWith(QStringLiteral("render QRegion(null)"))) {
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
                self->regions.append(region);
                const auto count = many.match(message);
                self->rectangles.append(count.hasMatch() ? count.captured(1).toInt() : 1);
            }
            return;
        }
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace OruTest
