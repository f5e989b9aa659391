#pragma once
// The item a history row is drawn on: the readings the rows model hands each
// row (texts, the circle's pictures, the pin and the highlight), held as
// plain C++ values. The list rebinds a pooled row to another for every slice
// of a new list; readings declared in the row's QML would be kept by the
// script engine, each text a new script string, and the garbage of a few
// rebound rows per frame brings its collector into a frame now and then.
// The row's QML marks them required and lays the row out from them.
//
// The row also tells the rows model it was made or rebound (for the pages
// and the slices), from C++: a call into the model from the row's script
// makes a method object for the script engine at every rebind, garbage that
// brought its collector into a search's frames.
#include "oru/Interface/ChatWindow/History/HistoryRowsModel.h"

#include <QColor>
#include <QPointer>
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
    Q_PROPERTY(QString badge READ badge WRITE setBadge NOTIFY badgeChanged FINAL)
    Q_PROPERTY(QString tint READ tint WRITE setTint NOTIFY tintChanged FINAL)
    // The circle's picture, ready-made for each look. The row hands the one
    // of the look shown to its circle's image itself (`circleImage`, `dark`),
    // once a rebound row has its readings: a script binding choosing it made
    // a script string of the picture's address at every rebind, and each
    // reading on the way asked for a picture.
    Q_PROPERTY(QString circleLight READ circleLight WRITE setCircleLight NOTIFY circleLightChanged FINAL)
    Q_PROPERTY(QString circleDark READ circleDark WRITE setCircleDark NOTIFY circleDarkChanged FINAL)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged FINAL)
    Q_PROPERTY(QObject *circleImage READ circleImage WRITE setCircleImage NOTIFY circleImageChanged FINAL)
    // The running arc, made for the first running row the item shows and
    // kept: the row gives it its tint's colour while it shows, once a
    // rebound row has its readings (a script binding asked the palette
    // for the colour at every rebind, and an arc kept hidden followed every
    // rebound row's tint).
    Q_PROPERTY(QObject *arcItem READ arcItem WRITE setArcItem NOTIFY arcItemChanged FINAL)
    Q_PROPERTY(QString dateText MEMBER m_dateText NOTIFY dateTextChanged)
    Q_PROPERTY(bool pinned MEMBER m_pinned NOTIFY pinnedChanged)
    Q_PROPERTY(bool highlighted MEMBER m_highlighted NOTIFY highlightedChanged)
    Q_PROPERTY(QString spokenLabel MEMBER m_spokenLabel NOTIFY spokenLabelChanged)
    Q_PROPERTY(QString hint MEMBER m_hint NOTIFY hintChanged)
    // The row's place in the list (the view's index), and the rows model
    // told when the row is made and each time it is rebound.
    Q_PROPERTY(int index MEMBER m_index NOTIFY indexChanged FINAL)
    Q_PROPERTY(HistoryRowsModel *rows MEMBER m_rows NOTIFY rowsChanged FINAL)
    // Set while the row waits in the list's pool, until it is rebound: the
    // row's texts are left empty meanwhile, so a rebound row lays them out
    // once, at the width its new date leaves them, rather than once as each
    // reading changes in turn. Cleared, the row was rebound.
    Q_PROPERTY(bool resting READ resting WRITE setResting NOTIFY restingChanged FINAL)
public:
    explicit HistoryRowItem(QQuickItem *parent = nullptr);

    bool resting() const { return m_resting; }
    void setResting(bool resting);
    QString circleLight() const { return m_circleLight; }
    void setCircleLight(const QString &source);
    QString circleDark() const { return m_circleDark; }
    void setCircleDark(const QString &source);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QObject *circleImage() const { return m_circleImage; }
    void setCircleImage(QObject *image);
    QString badge() const { return m_badge; }
    void setBadge(const QString &badge);
    QString tint() const { return m_tint; }
    void setTint(const QString &tint);
    QObject *arcItem() const { return m_arcItem; }
    void setArcItem(QObject *arc);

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
    void indexChanged();
    void rowsChanged();
    void restingChanged();
    void darkChanged();
    void circleImageChanged();
    void arcItemChanged();

protected:
    void componentComplete() override;

private:
    // Hands the circle's image the picture of the look shown, and a shown
    // arc its colour (not while resting).
    void showCircle();
    void showArc();

    bool m_isHeading = false;
    QString m_itemId;
    QString m_title;
    QString m_shownSummary;
    QString m_badge;
    QString m_tint;
    QString m_circleLight;
    QString m_circleDark;
    bool m_dark = false;
    QPointer<QObject> m_circleImage;
    // The picture last handed to the image.
    QString m_circleShown;
    QPointer<QObject> m_arcItem;
    QColor m_arcShown;
    QString m_dateText;
    bool m_pinned = false;
    bool m_highlighted = false;
    QString m_spokenLabel;
    QString m_hint;
    int m_index = -1;
    QPointer<HistoryRowsModel> m_rows;
    bool m_resting = false;
};
