#pragma once
// The meeting sheet of the chat window. Live meeting transcription belongs
// to the dictation subsystem; until it is installed the sheet says what it
// will do and closes. Interface thread only.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ChatViewModel;

class MeetingSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat toolbar")

    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString status READ status CONSTANT)
    Q_PROPERTY(QString closeLabel READ closeLabel CONSTANT)

public:
    explicit MeetingSheetModel(ChatViewModel &view, QObject *parent = nullptr);

    QString title() const;
    QString message() const;
    QString status() const;
    QString closeLabel() const;

    // Close (or Escape): the sheet goes.
    Q_INVOKABLE void close();

private:
    ChatViewModel &m_view;
};
