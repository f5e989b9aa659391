#pragma once
// The errands of earlier days below today's on the guide's "Show me" page: a
// header that opens and closes the list, one row per post with its short
// date, and the post's card in a sheet when a row is pressed. Without posts
// nothing shows, not even the header. Trying the errand from the sheet's card
// closes the sheet before the ask goes on. EarlierErrands.qml lays it out.
// Interface thread.
#include "oru/Interface/Errand/ErrandClip.h"
#include "oru/Interface/Errand/ErrandOfTheDayCard.h"
#include "oru/Interface/ErrandFeed/ErrandPost.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class EarlierErrands : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(EarlierErrandsModel)
    QML_UNCREATABLE("The errand guide makes its list of earlier errands")
    Q_PROPERTY(bool shown READ shown NOTIFY postsChanged)
    Q_PROPERTY(bool open READ open NOTIFY openChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle CONSTANT)
    Q_PROPERTY(QString chevron READ chevron NOTIFY openChanged)
    Q_PROPERTY(QString headerLabel READ headerLabel NOTIFY openChanged)
    // Each row as {"title", "date", "label"}: the label is what a screen reader says.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY postsChanged)
    Q_PROPERTY(QString rowHint READ rowHint CONSTANT)
    // The card open in the sheet; null when none is.
    Q_PROPERTY(ErrandOfTheDayCard *card READ card NOTIFY cardChanged)
    Q_PROPERTY(QString doneLabel READ doneLabel CONSTANT)

public:
    using Fill = std::function<void(const QString &ask)>;

    explicit EarlierErrands(Fill fill, QObject *parent = nullptr, ErrandClip::Load loadPoster = {});

    const QList<ErrandPost> &posts() const { return m_posts; }
    void setPosts(QList<ErrandPost> posts);

    bool shown() const { return !m_posts.isEmpty(); }
    bool open() const { return m_open; }
    QString headerTitle() const { return QStringLiteral("Earlier errands"); }
    QString chevron() const { return m_open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"); }
    QString headerLabel() const
    {
        return m_open ? QStringLiteral("Hide earlier errands") : QStringLiteral("Show earlier errands");
    }
    QVariantList rows() const;
    QString rowHint() const { return QStringLiteral("Opens this errand's card"); }
    ErrandOfTheDayCard *card() const { return m_card; }
    QString doneLabel() const { return QStringLiteral("Done"); }

    Q_INVOKABLE void toggle();
    // Opens the card of the row's post in the sheet.
    Q_INVOKABLE void showRow(int row);
    // Closes the sheet ("Done", or the sheet dismissed).
    Q_INVOKABLE void dismiss();

signals:
    void postsChanged();
    void openChanged();
    void cardChanged();

private:
    void setCard(ErrandOfTheDayCard *card);

    Fill m_fill;
    ErrandClip::Load m_loadPoster;
    QList<ErrandPost> m_posts;
    bool m_open = false;
    QPointer<ErrandOfTheDayCard> m_card;
};
