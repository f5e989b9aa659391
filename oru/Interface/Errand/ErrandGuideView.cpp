/*
 * Keeps the index of the current page and the card for today's errand, and answers the guide's
 * properties from them. Feed changes come in through followFeed, which passes on the earlier posts
 * and swaps the card; page moves end in moveTo once back or next has checked the range. Asks from
 * the card and the earlier errands go through fill to the host's callback. The constructor makes
 * sure there is at least one page, which page() relies on.
 */
#include "oru/Interface/Errand/ErrandGuideView.h"

#include "oru/Platform/Log.h"

#include <QVariantMap>

ErrandGuideView::ErrandGuideView(ErrandFeedStore *feed, Fill fill, QList<ErrandGuidePage> pages, QObject *parent,
                                 ErrandClip::Load loadPoster)
    : QObject(parent), m_feed(feed), m_fill(std::move(fill)), m_pages(std::move(pages)),
      m_loadPoster(std::move(loadPoster))
{
    if (m_pages.isEmpty()) {
        qCWarning(ORU_LOG_APP("errand-guide")) << "the errand guide was given no pages; it shows one blank page";
        m_pages.append(ErrandGuidePage{});
    }
    // The callbacks hold a guarded pointer instead of `this`, so one called after the guide is
    // gone does nothing.
    const QPointer<ErrandGuideView> self(this);
    m_earlier = new EarlierErrands(
        [self](const QString &ask) {
            if (self)
                self->fill(ask);
        },
        this, m_loadPoster);
    connect(m_earlier, &EarlierErrands::postsChanged, this, &ErrandGuideView::showMeChanged);
    if (m_feed)
        connect(m_feed, &ErrandFeedStore::feedChanged, this, &ErrandGuideView::followFeed);
    // The connection only tells of later changes, so the feed's present content is read once here.
    // m_earlier must exist by now, since followFeed uses it unchecked.
    followFeed();
}

void ErrandGuideView::followFeed()
{
    const std::optional<ErrandPost> today = m_feed ? m_feed->today() : std::nullopt;
    // Passed on before the early return below, because the earlier posts can change while today's
    // errand stays the same.
    m_earlier->setPosts(m_feed ? m_feed->earlier() : QList<ErrandPost>());
    // An equal post keeps its card, and with it the card's state.
    const bool same = today && m_today && m_today->post() == *today;
    if (same || (!today && !m_today))
        return;
    // The new card, or null, is in place before showMeChanged, so whoever reads todayCard on that
    // signal does not get the old one.
    ErrandOfTheDayCard *old = m_today;
    m_today = nullptr;
    if (today) {
        const QPointer<ErrandGuideView> self(this);
        const QPointer<ErrandFeedStore> feed(m_feed);
        m_today = new ErrandOfTheDayCard(
            *today,
            [self](const QString &ask) {
                if (self)
                    self->fill(ask);
            },
            [feed] {
                if (feed)
                    feed->hideToday();
            },
            QStringLiteral("Errand of the day"), this, m_loadPoster);
    }
    emit showMeChanged();
    // The page may still be drawing the old card; it goes once let go.
    if (old)
        old->deleteLater();
}

bool ErrandGuideView::onShowMe() const
{
    return page().kind == ErrandGuidePage::Kind::showMe;
}

ErrandOfTheDayCard *ErrandGuideView::todayCard() const
{
    // The card itself is kept while other pages show, so coming back finds the same one unless the
    // errand has changed.
    return onShowMe() ? m_today : nullptr;
}

bool ErrandGuideView::showsEarlier() const
{
    return onShowMe() && m_earlier->shown();
}

void ErrandGuideView::appeared()
{
    if (!m_feed)
        return;
    // A QCoro task runs on after its handle is destroyed, so nothing waits here; the view hears of
    // new posts through feedChanged.
    [[maybe_unused]] QCoro::Task<void> refreshing = m_feed->refresh(QDateTime::currentDateTimeUtc());
}

QVariantList ErrandGuideView::lines() const
{
    QVariantList shown;
    const ErrandGuidePage &shownPage = page();
    for (int i = 0; i < shownPage.lines.size(); ++i) {
        const std::optional<QString> marker = ErrandGuidePage::marker(i, shownPage);
        shown.append(QVariantMap{{QStringLiteral("marker"), marker.value_or(QString())},
                                 {QStringLiteral("hasMarker"), marker.has_value()},
                                 {QStringLiteral("text"), shownPage.lines.at(i)}});
    }
    return shown;
}

QString ErrandGuideView::spoken() const
{
    return ErrandGuidePage::spokenLabel(page(), m_current, count());
}

QString ErrandGuideView::accessibilityIdentifier() const
{
    return QStringLiteral("errand-guide-") + page().id;
}

bool ErrandGuideView::showsExamples() const
{
    const ErrandGuidePage::Kind kind = page().kind;
    return kind == ErrandGuidePage::Kind::tryOne || (kind == ErrandGuidePage::Kind::showMe && !m_today);
}

QString ErrandGuideView::dotsLabel() const
{
    return QStringLiteral("Page %1 of %2").arg(m_current + 1).arg(count());
}

void ErrandGuideView::back()
{
    if (canGoBack())
        moveTo(m_current - 1);
}

void ErrandGuideView::next()
{
    if (canGoNext())
        moveTo(m_current + 1);
}

void ErrandGuideView::fill(const QString &ask)
{
    if (!m_fill) {
        qCWarning(ORU_LOG_APP("errand-guide")) << "an example was chosen but the guide has no way to fill the chat;"
                                               << "nothing happens";
        return;
    }
    m_fill(ask);
}

// Checks no range; back and next do that. Both signals are needed, because todayCard, showsEarlier
// and showsExamples depend on the page but notify through showMeChanged.
void ErrandGuideView::moveTo(int index)
{
    m_current = index;
    emit currentChanged();
    emit showMeChanged();
}
