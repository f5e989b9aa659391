#pragma once
// The two small notices above the ask field: the picture carried with every
// question of this chat (with a way to stop that), and the low balance (with
// a way to top up). Each shows only while its condition holds. Interface
// thread only.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ChatSession;
class ChatViewModel;

// The picture notice's thumbnail: the picture decoded, scaled to fill
// `pixels` square (cut to the centre) and clipped to a circle; a null image
// when the data is not a picture.
QImage noticeThumbnail(const QByteArray &pictureData, int pixels);

class NoticeBoard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat toolbar")

    Q_PROPERTY(bool showsPicture READ showsPicture NOTIFY pictureChanged)
    Q_PROPERTY(QString pictureText READ pictureText CONSTANT)
    Q_PROPERTY(QString pictureStopLabel READ pictureStopLabel CONSTANT)
    Q_PROPERTY(bool showsLowBalance READ showsLowBalance NOTIFY lowBalanceChanged)
    Q_PROPERTY(QString lowBalanceText READ lowBalanceText CONSTANT)
    Q_PROPERTY(QString topUpLabel READ topUpLabel CONSTANT)

public:
    // The thumbnail is drawn 28 points across; twice that in pixels stays sharp.
    static constexpr int kThumbnailPixels = 56;

    explicit NoticeBoard(ChatViewModel &view, QObject *parent = nullptr);

    bool showsPicture() const { return !m_picture.isNull(); }
    // The thumbnail, cut round; null while no notice shows.
    QImage picture() const { return m_picture; }
    QString pictureText() const;
    QString pictureStopLabel() const;
    bool showsLowBalance() const;
    QString lowBalanceText() const;
    QString topUpLabel() const;

    // Stops carrying the picture with the questions.
    Q_INVOKABLE void stopUsingPicture();
    // Opens the top-up sheet.
    Q_INVOKABLE void openTopUp();

signals:
    void pictureChanged();
    void lowBalanceChanged();

private:
    void followSession();
    void refreshPicture();

    ChatViewModel &m_view;
    QPointer<ChatSession> m_session;
    std::optional<QByteArray> m_pictureData;
    QImage m_picture;
};
