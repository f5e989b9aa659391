/*
 * Keeps a list of posts and at most one open card. The posts become row maps for the view, and a
 * row number picks the post whose card opens. Opening and closing both go through setCard(), which
 * swaps the pointer, signals, and lets the old card go later. New posts leave an open card as it
 * is.
 */
#include "oru/Interface/Errand/EarlierErrands.h"

#include <QVariantMap>

EarlierErrands::EarlierErrands(Fill fill, QObject *parent, ErrandClip::Load loadPoster)
    : QObject(parent)
    , m_fill(std::move(fill))
    , m_loadPoster(std::move(loadPoster))
{
}

void EarlierErrands::setPosts(QList<ErrandPost> posts)
{
    if (posts == m_posts)
        return;
    m_posts = std::move(posts);
    emit postsChanged();
}

QVariantList EarlierErrands::rows() const
{
    QVariantList out;
    for (const ErrandPost &post : m_posts) {
        const QString date = post.displayDate();
        out.append(QVariantMap{{QStringLiteral("title"), post.title},
                               {QStringLiteral("date"), date},
                               {QStringLiteral("label"), post.title + QStringLiteral(", ") + date}});
    }
    return out;
}

void EarlierErrands::toggle()
{
    m_open = !m_open;
    emit openChanged();
}

void EarlierErrands::showRow(int row)
{
    if (row < 0 || row >= m_posts.size())
        return;
    const ErrandPost &post = m_posts.at(row);
    // The guard covers a card outliving this list. dismiss() merely queues the card's deletion, so
    // the closure handed to the card is still intact when m_fill runs after it.
    const QPointer<EarlierErrands> self(this);
    // Trying the errand closes the sheet first, then hands the ask on.
    auto fill = [self](const QString &ask) {
        if (!self)
            return;
        self->dismiss();
        if (self->m_fill)
            self->m_fill(ask);
    };
    setCard(new ErrandOfTheDayCard(post, std::move(fill), {}, QStringLiteral("Errand of ") + post.displayDate(), this,
                                   m_loadPoster));
}

void EarlierErrands::dismiss()
{
    setCard(nullptr);
}

void EarlierErrands::setCard(ErrandOfTheDayCard *card)
{
    if (card == m_card)
        return;
    ErrandOfTheDayCard *old = m_card;
    m_card = card;
    emit cardChanged();
    // The sheet may still be drawing the old card; it goes once it is let go.
    if (old)
        old->deleteLater();
}
