#pragma once
// The item a history row is drawn on: the readings the rows model hands each
// row (texts, the circle's pictures, the pin and the highlight), held as
// plain C++ values. The list rebinds a pooled row to another for every slice
// of a new list; readings declared in the row's QML would be kept by the
// script engine, each text a new script string, and the garbage of a few
// rebound rows per frame brings its collector into a frame now and then.
// The row's QML marks them required and lays the row out from them.
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class HistoryRowItem : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isHeading MEMBER m_isHeading NOTIFY isHeadingChanged)
    Q_PROPERTY(QString itemId MEMBER m_itemId NOTIFY itemIdChanged)
    // The item's title; a heading row's is its section's heading.
    Q_PROPERTY(QString title MEMBER m_title NOTIFY titleChanged)
    // The summary cut where no row reaches (the model's ready-made line).
    Q_PROPERTY(QString shownSummary MEMBER m_shownSummary NOTIFY shownSummaryChanged)
    Q_PROPERTY(QString badge MEMBER m_badge NOTIFY badgeChanged)
    Q_PROPERTY(QString tint MEMBER m_tint NOTIFY tintChanged)
    // The circle's picture, ready-made for each look.
    Q_PROPERTY(QString circleLight MEMBER m_circleLight NOTIFY circleLightChanged)
    Q_PROPERTY(QString circleDark MEMBER m_circleDark NOTIFY circleDarkChanged)
    Q_PROPERTY(QString dateText MEMBER m_dateText NOTIFY dateTextChanged)
    Q_PROPERTY(bool pinned MEMBER m_pinned NOTIFY pinnedChanged)
    Q_PROPERTY(bool highlighted MEMBER m_highlighted NOTIFY highlightedChanged)
    Q_PROPERTY(QString spokenLabel MEMBER m_spokenLabel NOTIFY spokenLabelChanged)
    Q_PROPERTY(QString hint MEMBER m_hint NOTIFY hintChanged)
public:
    explicit HistoryRowItem(QQuickItem *parent = nullptr);

signals:
    void isHeadingChanged();
    void itemIdChanged();
    void titleChanged();
    void shownSummaryChanged();
    void badgeChanged();
    void tintChanged();
    void circleLightChanged();
    void circleDarkChanged();
    void dateTextChanged();
    void pinnedChanged();
    void highlightedChanged();
    void spokenLabelChanged();
    void hintChanged();

private:
    bool m_isHeading = false;
    QString m_itemId;
    QString m_title;
    QString m_shownSummary;
    QString m_badge;
    QString m_tint;
    QString m_circleLight;
    QString m_circleDark;
    QString m_dateText;
    bool m_pinned = false;
    bool m_highlighted = false;
    QString m_spokenLabel;
    QString m_hint;
};
