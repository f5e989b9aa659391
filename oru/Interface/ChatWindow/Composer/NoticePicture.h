#pragma once
// Draws the picture notice's thumbnail, which the notice board has already
// cut round. Painted at once (no loading step), so the notice never shows an
// empty circle.
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class NoticeBoard;

Q_MOC_INCLUDE("oru/Interface/ChatWindow/Composer/NoticeBoard.h")

class NoticePicture : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(NoticeBoard *board READ board WRITE setBoard NOTIFY boardChanged)

public:
    explicit NoticePicture(QQuickItem *parent = nullptr);

    NoticeBoard *board() const { return m_board; }
    void setBoard(NoticeBoard *board);

    void paint(QPainter *painter) override;

signals:
    void boardChanged();

private:
    QPointer<NoticeBoard> m_board;
};
