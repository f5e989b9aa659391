#pragma once
// Keeps short plain texts from following the view they are seen through.
//
// A plain text item starts out watching where the view it is in has moved
// (so that a very long text draws only the lines in sight), and stops once
// it is given a text short enough to be drawn whole. A text never given one
// (a notice with nothing to say, a marker of a kind that shows a box) keeps
// watching: each of its enclosing items then hands every move of a
// scrolling view on to all of its children, and the text is handed to the
// scene graph again at every move, though it draws nothing new. Settled,
// it and the items around it are told nothing (they stop handing moves on
// at the next move); given a long text later, the item watches again itself.
#include <QObject>

class QQuickItem;

class TextViewport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // `item` and the plain texts below it stop watching the view when each
    // holds a text short enough to be drawn whole; how many did.
    Q_INVOKABLE int settle(QQuickItem *item) const { return settleBelow(item); }
    static int settleBelow(QQuickItem *item);
};
