#pragma once
// The errand feed: the errands the guide's "Show me" page walks through. The
// feed itself (what it holds, where it comes from) is built with the errand
// guides; until then it holds nothing and the page shows no errand.
// Interface thread only.
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class ErrandFeedStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("One feed for the process")
    // The asks of the errands in the feed, newest first.
    Q_PROPERTY(QStringList asks READ asks NOTIFY feedChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY feedChanged)

public:
    explicit ErrandFeedStore(QObject *parent = nullptr);

    // The one feed of the process, made on first use on the interface thread.
    static ErrandFeedStore &shared();

    QStringList asks() const { return m_asks; }
    bool empty() const { return m_asks.isEmpty(); }
    // Tells observers only when the asks change.
    void setAsks(QStringList asks);

signals:
    void feedChanged();

private:
    QStringList m_asks;
};
