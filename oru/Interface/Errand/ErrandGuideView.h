#pragma once
// The errand guide as its window shows it: one page at a time, Back and Next,
// and the examples a person can put into the chat. It holds every decision
// of the guide (which page, what its header and lines read, where each mark
// goes, what a screen reader says, whether Back and Next can act);
// ErrandGuide.qml only lays it out.
//
// Starting an errand from the guide only ever fills the chat's message
// field, through `fill`; nothing is sent from here.
//
// The "Show me" page shows today's errand from the feed as a card, or the
// examples when the feed has none (or the person hid it), and the earlier
// errands below; both follow the feed at once when it changes. Showing the
// guide asks the feed to refresh (at most once an hour). Interface thread.
#include "oru/Interface/Errand/EarlierErrands.h"
#include "oru/Interface/Errand/ErrandClip.h"
#include "oru/Interface/Errand/ErrandFeedStore.h"
#include "oru/Interface/Errand/ErrandOfTheDayCard.h"
#include "oru/Interface/Errand/ErrandGuidePage.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ErrandGuideView : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The errand guide window makes its view")
    Q_PROPERTY(ErrandFeedStore *feed READ feed CONSTANT)
    Q_PROPERTY(int current READ current NOTIFY currentChanged)
    Q_PROPERTY(int count READ count CONSTANT)
    Q_PROPERTY(QString pageId READ pageId NOTIFY currentChanged)
    Q_PROPERTY(QString title READ title NOTIFY currentChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY currentChanged)
    // Each line as {"marker": text, "hasMarker": bool, "text": text}.
    Q_PROPERTY(QVariantList lines READ lines NOTIFY currentChanged)
    Q_PROPERTY(QString spoken READ spoken NOTIFY currentChanged)
    Q_PROPERTY(QString accessibilityIdentifier READ accessibilityIdentifier NOTIFY currentChanged)
    Q_PROPERTY(bool showsExamples READ showsExamples NOTIFY showMeChanged)
    // Today's errand on the "Show me" page; null on other pages or without one.
    Q_PROPERTY(ErrandOfTheDayCard *todayCard READ todayCard NOTIFY showMeChanged)
    // The earlier errands below it; shown on the "Show me" page only.
    Q_PROPERTY(EarlierErrands *earlier READ earlier CONSTANT)
    Q_PROPERTY(bool showsEarlier READ showsEarlier NOTIFY showMeChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY currentChanged)
    Q_PROPERTY(bool canGoNext READ canGoNext NOTIFY currentChanged)
    Q_PROPERTY(QString dotsLabel READ dotsLabel NOTIFY currentChanged)
    Q_PROPERTY(QString backLabel READ backLabel CONSTANT)
    Q_PROPERTY(QString nextLabel READ nextLabel CONSTANT)

public:
    // Takes the ask text of an example.
    using Fill = std::function<void(const QString &ask)>;

    // `pages` must not be empty (the guide always has its two fixed pages);
    // an empty list is given one blank page rather than nothing to show.
    ErrandGuideView(ErrandFeedStore *feed, Fill fill, QList<ErrandGuidePage> pages, QObject *parent = nullptr,
                    ErrandClip::Load loadPoster = {});

    ErrandFeedStore *feed() const { return m_feed; }
    int current() const { return m_current; }
    int count() const { return int(m_pages.size()); }
    const QList<ErrandGuidePage> &pages() const { return m_pages; }
    const ErrandGuidePage &page() const { return m_pages.at(m_current); }

    QString pageId() const { return page().id; }
    QString title() const { return page().title; }
    QString symbol() const { return page().symbol; }
    QVariantList lines() const;
    QString spoken() const;
    // "errand-guide-" and the page's id.
    QString accessibilityIdentifier() const;
    // The page offers the example asks ("Try one", and "Show me" while the
    // feed has no errand to show).
    bool showsExamples() const;
    ErrandOfTheDayCard *todayCard() const;
    EarlierErrands *earlier() const { return m_earlier; }
    bool showsEarlier() const;
    bool canGoBack() const { return m_current > 0; }
    bool canGoNext() const { return m_current < count() - 1; }
    // "Page 1 of 10": the page dots as one element.
    QString dotsLabel() const;
    QString backLabel() const { return QStringLiteral("Back"); }
    QString nextLabel() const { return QStringLiteral("Next"); }

    // One page back or forward; nothing at either end.
    Q_INVOKABLE void back();
    Q_INVOKABLE void next();
    // Hands an example's ask to the host (which puts it into the chat).
    Q_INVOKABLE void fill(const QString &ask);
    // The guide came on screen: the feed refreshes (once an hour at most).
    Q_INVOKABLE void appeared();

signals:
    void currentChanged();
    void showMeChanged();

private:
    void moveTo(int index);
    bool onShowMe() const;
    // Follows the feed: a new card when today's errand changes, the earlier posts.
    void followFeed();

    QPointer<ErrandFeedStore> m_feed;
    Fill m_fill;
    QList<ErrandGuidePage> m_pages;
    int m_current = 0;
    ErrandClip::Load m_loadPoster;
    ErrandOfTheDayCard *m_today = nullptr;
    EarlierErrands *m_earlier = nullptr;
};
