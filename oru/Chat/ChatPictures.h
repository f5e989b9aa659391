#pragma once
// The pictures of a chat session: the recent turns' pictures kept in memory
// (at most eight entries), the carried picture that a follow-up question
// without a picture of its own may borrow, and the JPEG form every picture
// takes before it reaches the store or the service (longest side at most
// 1024 pixels, compression factor 0.7, at most six with one question).
//
// A chat session owns one ChatPictures (main thread) and exposes it as its
// `pictures`, `carriedPicture`, `storePicture`, `carriedPictureData`,
// `carriedPictureIsLost` and `onCarriedPictureLost`. Nothing here is written
// to disk: a conversation opened again has no picture store, so every
// borrowed picture of it counts as lost.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>

class Message;

namespace ChatPictureRules {
inline constexpr double kMaximumPixelSize = 1024;
inline constexpr double kJPEGQuality = 0.7;
inline constexpr int kPicturesPerQuestion = 6;
inline constexpr int kStoreLimit = 8;
} // namespace ChatPictureRules

// The JPEG a chat picture travels and is kept as (downscaledJPEG with 1024
// and 0.7) from data in any format Qt reads; nothing when it cannot be read
// or encoded.
std::optional<QByteArray> chatPictureJPEG(const QByteArray &pictureData);
// The pictures that ride with one question: the first six, each as a chat
// JPEG; a picture that cannot be encoded is left out.
QList<QByteArray> questionPictureJPEGs(const QList<QByteArray> &pictures);

// A session's recent pictures, one entry per turn.
struct PictureStore
{
    QHash<QUuid, QList<QByteArray>> byID; // the JPEGs of one turn under one id
    QList<QUuid> order;                   // ids in the order they were added, oldest first
    int limit = ChatPictureRules::kStoreLimit;

    // Stores a turn's JPEGs under a new random id and gives it; evicts the
    // oldest entries beyond `limit`. An empty list adds nothing.
    std::optional<QUuid> add(const QList<QByteArray> &jpegs);
    bool contains(const QUuid &id) const { return byID.contains(id); }

    bool operator==(const PictureStore &) const = default;
};

class ChatPictures : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<QUuid> carriedPicture READ carriedPicture WRITE setCarriedPicture NOTIFY carriedPictureChanged)

public:
    explicit ChatPictures(QObject *parent = nullptr);

    const PictureStore &pictures() const { return m_pictures; }
    PictureStore &pictures() { return m_pictures; }

    // The entry the next question may borrow (it may name an evicted entry:
    // readers check the store).
    std::optional<QUuid> carriedPicture() const { return m_carriedPicture; }
    // Announces carriedPictureChanged only when the value changes.
    void setCarriedPicture(const std::optional<QUuid> &id);

    // Makes the chat JPEG of `pictureData` and adds it as a one-picture entry.
    std::optional<QUuid> storePicture(const QByteArray &pictureData);
    // The first JPEG of the carried entry, when the store still holds it.
    std::optional<QByteArray> carriedPictureData() const;
    // For a user message: true when it has no pictures of its own, borrowed
    // an entry and the store no longer holds that entry.
    bool carriedPictureIsLost(const Message &message) const;

    // Called when a question cannot be re-asked or resent because its
    // borrowed picture is gone (the chat window asks for it again).
    std::function<void()> onCarriedPictureLost = [] {};

    // --- the steps of a send, for the chat session

    // A question with pictures of its own (outside a re-ask and interpreter
    // mode): adds them as one entry and makes it the carried picture.
    std::optional<QUuid> carryQuestionPictures(const QList<QByteArray> &jpegs);
    // An answer that brought a picture: stores it and, when stored, makes it
    // the carried picture.
    std::optional<QUuid> carryAnswerPicture(const QByteArray &pictureData);

    struct Borrowed
    {
        QUuid id;
        QList<QByteArray> jpegs;
    };
    // A question without pictures that may borrow: the carried entry's JPEGs
    // when the store still holds it; otherwise the carried picture is cleared
    // and nothing rides.
    std::optional<Borrowed> borrowCarriedPicture();

signals:
    void carriedPictureChanged();

private:
    PictureStore m_pictures;
    std::optional<QUuid> m_carriedPicture;
};
