#include "oru/Interface/Answer/TextViewport.h"

#include <QQuickItem>

int TextViewport::settleBelow(QQuickItem *item)
{
    if (!item)
        return 0;
    // A plain text longer than this draws only the lines in sight, and
    // watches the view for it (the text item's own rule once it is set).
    constexpr qsizetype kDrawnInPartPast = 10000;
    int settled = 0;
    if (item->flags().testFlag(QQuickItem::ItemObservesViewport) && item->inherits("QQuickText")
        && item->property("text").toString().size() <= kDrawnInPartPast) {
        item->setFlag(QQuickItem::ItemObservesViewport, false);
        ++settled;
    }
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        settled += settleBelow(child);
    return settled;
}
