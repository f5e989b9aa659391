#pragma once
// The chat toolbar (meeting, saved chat, credit), the composer's notices and the top-up sheet.
#include "OruMac/Context/DocumentText.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class MacChatView;

class ChatToolbar : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat view")
public:
    ChatToolbar(MacChatView &view, QObject *parent = nullptr) : QObject(parent), m_view(view) {}

    // The end of a transcript save: writes the document's text to the place
    // the person chose and attaches that file to the chat; trouble goes to the
    // attachment alert.
    void completeTranscriptSave(const DocumentText::Doc &document, const QUrl &location);

private:
    MacChatView &m_view;
};
