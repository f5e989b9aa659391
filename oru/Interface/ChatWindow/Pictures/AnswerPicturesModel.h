#pragma once
// The column of pictures under a message in the transcript: one rounded tile
// per picture (at most 420 points wide) that opens the picture viewer at that
// picture. For a comparison every tile carries its numbered caption band, and
// a picture that cannot be read keeps its place as a grey 4:3 tile so the
// numbering stays right; otherwise such a picture is left out.
//
// Tiles are decoded at most 1024 pixels on their longest side, through the
// shared picture cache, so rows that show the same message share them.
//
// AnswerPictures.qml lays the model out; the message row only sets `message`.
#include "oru/Chat/Message.h"
#include "oru/Interface/ChatWindow/Pictures/ComparisonCard.h"
#include "oru/Interface/ChatWindow/Pictures/PictureFace.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>


inline constexpr double kAnswerPictureMaxWidth = 420.0;

class AnswerPicturesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Message *message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(int count READ count NOTIFY tilesChanged)
    Q_PROPERTY(int pictureCount READ pictureCount NOTIFY tilesChanged)
    Q_PROPERTY(bool isComparison READ isComparison NOTIFY tilesChanged)
    // The strip's accessibility label: the card's summary, empty without a card.
    Q_PROPERTY(QString summary READ summary NOTIFY tilesChanged)
    Q_PROPERTY(double maxTileWidth READ maxTileWidth CONSTANT)
    Q_PROPERTY(QString helpText READ helpText CONSTANT)
public:
    enum Role {
        PositionRole = Qt::UserRole + 1, // the picture's position in the message
        PictureRole,                     // PictureImage, null for a grey tile
        AspectRole,                      // width / height of the face
        BandTextRole,                    // empty when no band
        LabelRole,                       // accessibility label
    };

    struct Tile
    {
        int position = 0;
        QPointer<PictureImage> picture; // none: the grey stand-in
        double aspect = 4.0 / 3.0;
        QString bandText;
        QString label;
    };

    explicit AnswerPicturesModel(QObject *parent = nullptr);

    // Shows `pictures` of message `messageID` (C++ callers and tests).
    void configure(QList<QByteArray> pictures, const QUuid &messageID, bool attached, std::optional<ComparisonCard> card);

    Message *message() const { return m_message; }
    void setMessage(Message *message);

    int count() const { return int(m_tiles.size()); }
    int pictureCount() const { return int(m_pictures.size()); }
    bool isComparison() const { return m_card.has_value(); }
    QString summary() const { return m_card ? m_card->summary() : QString(); }
    double maxTileWidth() const { return kAnswerPictureMaxWidth; }
    QString helpText() const { return QStringLiteral("Open full size"); }
    const QList<Tile> &tiles() const { return m_tiles; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A tile was clicked: the viewer opens at that picture.
    Q_INVOKABLE void open(int position);

signals:
    void messageChanged();
    void tilesChanged();
    void openRequested(int position);

private:
    void readMessage();
    void rebuild();

    QPointer<Message> m_message;
    QList<QByteArray> m_pictures;
    QUuid m_messageID;
    bool m_attached = false;
    std::optional<ComparisonCard> m_card;
    QList<Tile> m_tiles;
    bool m_configured = false; // the tiles were built at least once
};

// The tile image of the picture at `position` (at most 1024 pixels on its
// longest side), through the shared picture cache.
std::optional<QImage> answerTileImage(const QUuid &messageID, int position, const QByteArray &data);
