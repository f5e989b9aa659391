/*
 * Ties one post to its clip, its page opener and the host's callbacks for filling the chat and
 * hiding the errand. The reading flag goes on in readSteps and off again when the opener reports
 * that its own flag is off.
 */
#include "oru/Interface/Errand/ErrandOfTheDayCard.h"

#include "oru/Interface/ErrandFeed/TaskExampleCatalog.h"
#include "oru/Platform/Log.h"

ErrandOfTheDayCard::ErrandOfTheDayCard(ErrandPost post, Fill fill, Hide hide, QString heading, QObject *parent,
                                       ErrandClip::Load loadPoster, ErrandPageOpener::Open open)
    : QObject(parent)
    , m_post(std::move(post))
    , m_fill(std::move(fill))
    , m_hide(std::move(hide))
    , m_heading(std::move(heading))
{
    // Built from the member, since the `post` argument has already been moved from.
    m_clip = new ErrandClip(m_post, std::move(loadPoster), this);
    m_opener = new ErrandPageOpener(m_post.page, false, std::move(open), this);
    // The opener turns its flag off once the page is handed over; the card
    // follows it.
    connect(m_opener, &ErrandPageOpener::presentedChanged, this, [this] { setReading(m_opener->presented()); });
}

const QStringList &ErrandOfTheDayCard::herePlatforms()
{
    // The same words the example errands go by on this desktop.
    return TaskExampleCatalog::desktopPlatforms();
}

void ErrandOfTheDayCard::tryIt()
{
    if (!m_fill) {
        qCWarning(ORU_LOG_APP("errand-feed")) << "an errand card has no way to fill the chat; nothing happens";
        return;
    }
    m_fill(m_post.ask);
}

void ErrandOfTheDayCard::readSteps()
{
    // Must come first: setPresented turns its flag on and off again before it returns, so setting
    // this afterwards would leave `reading` on.
    setReading(true);
    m_opener->setPresented(true);
}

void ErrandOfTheDayCard::hide()
{
    if (m_hide)
        m_hide();
}

void ErrandOfTheDayCard::setReading(bool reading)
{
    if (reading == m_reading)
        return;
    m_reading = reading;
    emit readingChanged();
}
