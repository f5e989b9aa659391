#pragma once
// A list model that hands its view rows a page at a time hears about the
// next page only when the view makes a new item for its last row; a view
// that reuses pooled items never asks. So the last row the view shows asks
// instead: queued, so the model does not change inside the view's own
// layout, and at most once until that page has been handed over.
#include <QAbstractItemModel>
#include <QMetaObject>

// `queued` belongs to `model` and is cleared when the page is fetched.
inline void askForNextPageOnce(QAbstractItemModel &model, bool &queued)
{
    if (queued)
        return;
    queued = true;
    QMetaObject::invokeMethod(
        &model,
        [&model, &queued] {
            queued = false;
            model.fetchMore({});
        },
        Qt::QueuedConnection);
}
