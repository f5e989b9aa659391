#pragma once
// The errand guide as a window shows it: its pages, the page in front, and
// the action that takes an example's ask into the chat composer. The full
// guide (feed walkthrough, animations) is built with the errand guides; this
// model pages through the copy and offers the examples. Interface thread.
#include "OruMac/Interface/Errand/ErrandFeedStore.h"
#include "OruMac/Interface/Errand/ErrandGuidePage.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ErrandGuideView : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The errand guide window makes its view")
    Q_PROPERTY(ErrandFeedStore *feed READ feed CONSTANT)
    Q_PROPERTY(int current READ current NOTIFY currentChanged)
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY currentChanged)
    Q_PROPERTY(QStringList texts READ texts NOTIFY currentChanged)
    Q_PROPERTY(QStringList examples READ examples NOTIFY currentChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY currentChanged)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY currentChanged)

public:
    // Takes the ask text of an example.
    using Fill = std::function<void(const QString &ask)>;

    ErrandGuideView(ErrandFeedStore *feed, Fill fill, QList<ErrandGuidePage> pages, QObject *parent = nullptr);

    ErrandFeedStore *feed() const { return m_feed; }
    int current() const { return m_current; }
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    const QList<ErrandGuidePage> &pages() const { return m_pages; }
    QString title() const;
    QStringList texts() const;
    QStringList examples() const;
    bool canGoBack() const { return m_current > 0; }
    bool canGoForward() const { return m_current + 1 < pageCount(); }

    // Out-of-range pages are ignored.
    Q_INVOKABLE void show(int page);
    Q_INVOKABLE void back() { show(m_current - 1); }
    Q_INVOKABLE void forward() { show(m_current + 1); }
    // Hands an example of the page in front to the composer; an index that is
    // not one of them does nothing.
    Q_INVOKABLE void tryExample(int index);

signals:
    void currentChanged();

private:
    const ErrandGuidePage *page() const;

    QPointer<ErrandFeedStore> m_feed;
    Fill m_fill;
    QList<ErrandGuidePage> m_pages;
    int m_current = 0;
};
