/*
 * Turns pictures into chat JPEGs, keeps them in a bounded in-memory store and tracks the entry a
 * later question may borrow. carryQuestionPictures takes JPEGs that are already encoded, while
 * carryAnswerPicture encodes raw data through storePicture; both end in PictureStore::add.
 * Evicting an entry does not touch the carried id, so the readers look the id up in the store each
 * time, and borrowCarriedPicture clears it once it is stale.
 */
#include "oru/Chat/ChatPictures.h"

#include "oru/Chat/Message.h"
#include "oru/Chat/PictureUtilities.h"

std::optional<QByteArray> chatPictureJPEG(const QByteArray &pictureData)
{
    return downscaledJPEG(pictureData, ChatPictureRules::kMaximumPixelSize, ChatPictureRules::kJPEGQuality);
}

QList<QByteArray> questionPictureJPEGs(const QList<QByteArray> &pictures)
{
    QList<QByteArray> out;
    // The cap counts pictures tried, not pictures encoded: of eight pictures with an unreadable
    // second one, the first six are tried and five come out; the seventh does not move up.
    const qsizetype count = std::min<qsizetype>(pictures.size(), ChatPictureRules::kPicturesPerQuestion);
    for (qsizetype i = 0; i < count; ++i)
        if (const auto jpeg = chatPictureJPEG(pictures[i]))
            out.append(*jpeg);
    return out;
}

std::optional<QUuid> PictureStore::add(const QList<QByteArray> &jpegs)
{
    if (jpegs.isEmpty())
        return std::nullopt;
    QUuid id = QUuid::createUuid();
    while (byID.contains(id))
        id = QUuid::createUuid();
    byID.insert(id, jpegs);
    order.append(id);
    // byID and order must lose the same id together. With the limit of 8, a ninth entry pushes out
    // the first one added; looking an entry up does not make it younger.
    while (order.size() > limit) {
        const QUuid oldest = order.takeFirst();
        byID.remove(oldest);
    }
    return id;
}

ChatPictures::ChatPictures(QObject *parent) : QObject(parent) {}

void ChatPictures::setCarriedPicture(const std::optional<QUuid> &id)
{
    if (m_carriedPicture == id)
        return;
    m_carriedPicture = id;
    emit carriedPictureChanged();
}

std::optional<QUuid> ChatPictures::storePicture(const QByteArray &pictureData)
{
    const auto jpeg = chatPictureJPEG(pictureData);
    if (!jpeg)
        return std::nullopt;
    return m_pictures.add({*jpeg});
}

std::optional<QByteArray> ChatPictures::carriedPictureData() const
{
    if (!m_carriedPicture)
        return std::nullopt;
    const auto found = m_pictures.byID.constFind(*m_carriedPicture);
    if (found == m_pictures.byID.cend() || found->isEmpty())
        return std::nullopt;
    return found->first();
}

bool ChatPictures::carriedPictureIsLost(const Message &message) const
{
    if (!message.imagePayloads().isEmpty())
        return false;
    const auto borrowed = message.carriedPicture();
    if (!borrowed)
        return false;
    return !m_pictures.contains(*borrowed);
}

std::optional<QUuid> ChatPictures::carryQuestionPictures(const QList<QByteArray> &jpegs)
{
    const auto id = m_pictures.add(jpegs);
    // An empty list gives no id, and the picture carried before then stays carried.
    if (id)
        setCarriedPicture(id);
    return id;
}

std::optional<QUuid> ChatPictures::carryAnswerPicture(const QByteArray &pictureData)
{
    const auto id = storePicture(pictureData);
    if (id)
        setCarriedPicture(id);
    return id;
}

std::optional<ChatPictures::Borrowed> ChatPictures::borrowCarriedPicture()
{
    if (!m_carriedPicture)
        return std::nullopt;
    const auto found = m_pictures.byID.constFind(*m_carriedPicture);
    if (found == m_pictures.byID.cend() || found->isEmpty()) {
        setCarriedPicture(std::nullopt);
        return std::nullopt;
    }
    return Borrowed{*m_carriedPicture, *found};
}
