/*
 * Paints the board's thumbnail over the item's whole area and asks for a repaint when the board or
 * its picture changes.
 */
#include "oru/Interface/ChatWindow/Composer/NoticePicture.h"

#include "oru/Interface/ChatWindow/Composer/NoticeBoard.h"

#include <QPainter>

NoticePicture::NoticePicture(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void NoticePicture::setBoard(NoticeBoard *board)
{
    if (m_board == board)
        return;
    // Drops the old board's connection, so that its later pictures no longer cause repaints here.
    if (m_board)
        disconnect(m_board, nullptr, this, nullptr);
    m_board = board;
    if (m_board)
        connect(m_board, &NoticeBoard::pictureChanged, this, [this] { update(); });
    emit boardChanged();
    update();
}

void NoticePicture::paint(QPainter *painter)
{
    if (!m_board || m_board->picture().isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(boundingRect(), m_board->picture());
}
