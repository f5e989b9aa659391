/*
 * Pages through the errand guide and passes a chosen example to the fill callback. The title,
 * texts and examples all come from page(), so a change of m_current followed by currentChanged
 * refreshes them together.
 */
#include "OruMac/Interface/Errand/ErrandGuideView.h"

ErrandGuideView::ErrandGuideView(ErrandFeedStore *feed, Fill fill, QList<ErrandGuidePage> pages, QObject *parent)
    : QObject(parent), m_feed(feed), m_fill(std::move(fill)), m_pages(std::move(pages))
{
}

const ErrandGuidePage *ErrandGuideView::page() const
{
    // With no pages at all, index 0 fails this test too, and the getters return empty values.
    if (m_current < 0 || m_current >= pageCount())
        return nullptr;
    return &m_pages[m_current];
}

QString ErrandGuideView::title() const
{
    const ErrandGuidePage *shown = page();
    return shown ? shown->title : QString();
}

QStringList ErrandGuideView::texts() const
{
    const ErrandGuidePage *shown = page();
    return shown ? shown->texts : QStringList();
}

QStringList ErrandGuideView::examples() const
{
    const ErrandGuidePage *shown = page();
    return shown ? shown->examples : QStringList();
}

void ErrandGuideView::show(int pageIndex)
{
    // back() on the first page asks for -1 and ends here, without a signal.
    if (pageIndex < 0 || pageIndex >= pageCount() || pageIndex == m_current)
        return;
    m_current = pageIndex;
    emit currentChanged();
}

void ErrandGuideView::tryExample(int index)
{
    const QStringList offered = examples();
    if (index < 0 || index >= offered.size() || !m_fill)
        return;
    m_fill(offered.at(index));
}
