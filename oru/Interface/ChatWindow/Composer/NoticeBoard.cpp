/*
 * Keeps the state behind the two notices: a round thumbnail of the picture the current session
 * carries, and the low-balance flag, read straight from the shared balance. A session change runs
 * followSession(), which moves the connections to the new session and then calls refreshPicture().
 * That compares the picture's bytes with the last ones and decodes only when they differ.
 */
#include "oru/Interface/ChatWindow/Composer/NoticeBoard.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/PictureUtilities.h"
#include "oru/Client/OruBalance.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"

#include <QImage>
#include <QPainter>

QImage noticeThumbnail(const QByteArray &pictureData, int pixels)
{
    const auto image = imageFromData(pictureData);
    if (!image || image->isNull() || pixels <= 0)
        return {};
    // Fill the square keeping the aspect ratio, then cut away the overflow.
    const QImage filled = image->scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // For a 400 by 200 picture and 56 pixels, the scaled image is 112 by 56, so the cut starts at
    // x = (112 - 56) / 2 = 28 and y = 0.
    const QImage square = filled.copy((filled.width() - pixels) / 2, (filled.height() - pixels) / 2, pixels, pixels);
    // Clipped to a circle here, so the view only places a picture.
    QImage round(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this fill the corners outside the circle would
    // show them.
    round.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image it paints on is returned. The brush
        // texture starts at the origin, as the ellipse does, so the square lines up with the
        // circle.
        QPainter painter(&round);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(square));
        painter.drawEllipse(QRectF(0, 0, pixels, pixels));
    }
    return round;
}

NoticeBoard::NoticeBoard(ChatViewModel &view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
    connect(&m_view, &ChatViewModel::sessionChanged, this, &NoticeBoard::followSession);
    connect(&OruBalance::shared(), &OruBalance::lowChanged, this, &NoticeBoard::lowBalanceChanged);
    // The signal reports only later changes, so the session already in the view is picked up here.
    followSession();
}

QString NoticeBoard::pictureText() const
{
    return QStringLiteral("This picture goes with your questions");
}

QString NoticeBoard::pictureStopLabel() const
{
    return QStringLiteral("Stop using this picture");
}

bool NoticeBoard::showsLowBalance() const
{
    return OruBalance::shared().low();
}

QString NoticeBoard::lowBalanceText() const
{
    return QStringLiteral("Balance is under $1");
}

QString NoticeBoard::topUpLabel() const
{
    return QStringLiteral("Top up");
}

void NoticeBoard::stopUsingPicture()
{
    if (ChatSession *session = m_view.session())
        session->setCarriedPicture(std::nullopt);
}

void NoticeBoard::openTopUp()
{
    m_view.setOutOfCredit(true);
}

void NoticeBoard::followSession()
{
    // Otherwise the former session would go on triggering refreshes, and returning to it would
    // connect it twice.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = m_view.session();
    if (m_session) {
        connect(m_session, &ChatSession::carriedPictureChanged, this, &NoticeBoard::refreshPicture);
        // New pictures may push the carried one out of the session's store.
        connect(m_session, &ChatSession::revisionChanged, this, &NoticeBoard::refreshPicture);
    }
    refreshPicture();
}

void NoticeBoard::refreshPicture()
{
    std::optional<QByteArray> data;
    if (m_session)
        data = m_session->carriedPictureData();
    if (data == m_pictureData)
        return; // the same picture: no need to decode it again
    // Kept even when decoding fails, so the same unreadable bytes are not decoded again at each
    // revision.
    m_pictureData = data;
    const QImage picture = data ? noticeThumbnail(*data, kThumbnailPixels) : QImage();
    if (picture.isNull() && m_picture.isNull())
        return;
    m_picture = picture;
    emit pictureChanged();
}
