#include "oru/Interface/Errand/ErrandGuideView.h"

#include "oru/Platform/Log.h"

#include <QVariantMap>

ErrandGuideView::ErrandGuideView(ErrandFeedStore *feed, Fill fill, QList<ErrandGuidePage> pages, QObject *parent)
    : QObject(parent), m_feed(feed), m_fill(std::move(fill)), m_pages(std::move(pages))
{
    if (m_pages.isEmpty()) {
        qCWarning(ORU_LOG_APP("errand-guide")) << "the errand guide was given no pages; it shows one blank page";
        m_pages.append(ErrandGuidePage{});
    }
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
    return kind == ErrandGuidePage::Kind::tryOne || kind == ErrandGuidePage::Kind::showMe;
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

void ErrandGuideView::moveTo(int index)
{
    m_current = index;
    emit currentChanged();
}
