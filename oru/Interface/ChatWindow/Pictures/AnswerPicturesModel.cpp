/*
 * Turns the picture payloads of one message into tiles for a strip, each with a decoded image, its
 * aspect ratio, a label and, for a comparison, a band text. Signals from the message lead to
 * readMessage, which passes on only real changes to configure; that stores the inputs and has
 * rebuild replace the tiles within a model reset. A tile remembers its picture's index in the
 * message, which can differ from its row.
 */
#include "oru/Interface/ChatWindow/Pictures/AnswerPicturesModel.h"

#include "oru/Chat/Message.h"
#include "oru/Chat/PictureUtilities.h"

namespace {
constexpr int kTilePixels = 1024;
} // namespace

// An empty result means no image could be made from the data; rebuild then drops the tile or, in a
// comparison, keeps it without a picture.
std::optional<QImage> answerTileImage(const QUuid &messageID, int position, const QByteArray &data)
{
    return cachedPictureImage(messageID, position, kTilePixels, data);
}

AnswerPicturesModel::AnswerPicturesModel(QObject *parent) : QAbstractListModel(parent) {}

void AnswerPicturesModel::configure(QList<QByteArray> pictures, const QUuid &messageID, bool attached,
                                  std::optional<ComparisonCard> card)
{
    m_pictures = std::move(pictures);
    m_messageID = messageID;
    m_attached = attached;
    m_card = std::move(card);
    // Until this is set, readMessage skips its comparison, so the first read builds even if the
    // inputs equal the initial members.
    m_configured = true;
    rebuild();
}

void AnswerPicturesModel::setMessage(Message *message)
{
    if (m_message == message)
        return;
    // Without this, changes in the former message would keep triggering reads of the new one.
    if (m_message)
        disconnect(m_message, nullptr, this, nullptr);
    m_message = message;
    if (m_message) {
        connect(m_message, &Message::imagesChanged, this, &AnswerPicturesModel::readMessage);
        connect(m_message, &Message::imageDataChanged, this, &AnswerPicturesModel::readMessage);
        connect(m_message, &Message::contentChanged, this, &AnswerPicturesModel::readMessage);
        connect(m_message, &Message::statusRawChanged, this, &AnswerPicturesModel::readMessage);
        connect(m_message, &Message::roleChanged, this, &AnswerPicturesModel::readMessage);
    }
    // The tiles are rebuilt before messageChanged goes out, so its listeners already find the new
    // message's tiles.
    readMessage();
    emit messageChanged();
}

void AnswerPicturesModel::readMessage()
{
    if (!m_message) {
        configure({}, QUuid(), false, std::nullopt);
        return;
    }
    const QList<QByteArray> pictures = m_message->imagePayloads();
    // An unchanged set of pictures and card keeps its tiles, none included:
    // a streaming answer's text changes with every piece that arrives, and
    // starting the strip over each time makes its view start over too.
    std::optional<ComparisonCard> card = comparisonCardFor(*m_message);
    const bool attached = m_message->role() == QLatin1String(Message::kRoleUser);
    // The id counts as well as the pictures, because images are looked up by message id and
    // position.
    if (m_configured && pictures == m_pictures && card == m_card && m_messageID == m_message->id()
        && attached == m_attached)
        return;
    configure(pictures, m_message->id(), attached, std::move(card));
}

void AnswerPicturesModel::rebuild()
{
    beginResetModel();
    for (const Tile &tile : m_tiles) {
        // Deletion waits for the event loop, since views may still hold these pointers until the
        // reset ends.
        if (tile.picture)
            tile.picture->deleteLater();
    }
    m_tiles.clear();
    const int total = int(m_pictures.size());
    for (int i = 0; i < total; ++i) {
        Tile tile;
        tile.position = i;
        if (auto image = answerTileImage(m_messageID, i, m_pictures.at(i))) {
            // The casts keep the fraction: 1024 by 768 gives about 1.33, where integer division
            // would give 1.
            tile.aspect = double(image->width()) / double(image->height());
            tile.picture = new PictureImage(std::move(*image), this);
        } else if (!m_card) {
            // If the second of three pictures is unreadable, rows 0 and 1 carry positions 0 and 2.
            // In a comparison the tile stays, so each panel keeps its place.
            continue; // an unreadable picture outside a comparison takes no space
        }
        if (m_card) {
            tile.bandText = m_card->bandText(i).value_or(QString());
            tile.label = m_card->panelLabel(i).value_or(QString());
        }
        // Used when there is no card or the card has no label here; total includes unreadable
        // pictures, so the naming follows the message and not the rows.
        if (tile.label.isEmpty())
            tile.label = PhotoIntake::attachmentName(i, total, m_attached);
        m_tiles.append(tile);
    }
    endResetModel();
    emit tilesChanged();
}

int AnswerPicturesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_tiles.size());
}

QVariant AnswerPicturesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_tiles.size())
        return {};
    const Tile &tile = m_tiles.at(index.row());
    switch (role) {
    case PositionRole:
        return tile.position;
    case PictureRole:
        return QVariant::fromValue(tile.picture.data());
    case AspectRole:
        return tile.aspect;
    case BandTextRole:
        return tile.bandText;
    case LabelRole:
        return tile.label;
    default:
        return {};
    }
}

QHash<int, QByteArray> AnswerPicturesModel::roleNames() const
{
    return {{PositionRole, "position"},
            {PictureRole, "picture"},
            {AspectRole, "aspect"},
            {BandTextRole, "bandText"},
            {LabelRole, "label"}};
}

// Positions outside the range are dropped without a signal; with a count of three, 0 to 2 pass.
void AnswerPicturesModel::open(int position)
{
    if (position >= 0 && position < pictureCount())
        emit openRequested(position);
}
