#include "oru/Interface/ChatWindow/Composer/MeetingSheetModel.h"

#include "oru/Interface/ChatWindow/ChatViewModel.h"

MeetingSheetModel::MeetingSheetModel(ChatViewModel &view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
}

QString MeetingSheetModel::title() const
{
    return QStringLiteral("Transcribe Meeting");
}

QString MeetingSheetModel::message() const
{
    return QStringLiteral("O.ru listens to the meeting and writes down what is said while it happens. When the meeting "
                          "ends, you choose where to keep the transcript and it becomes a file in this chat's workspace.");
}

QString MeetingSheetModel::status() const
{
    return QStringLiteral("Meeting transcription is not set up on this computer yet. Close this sheet and attach a "
                          "recording to have it transcribed instead.");
}

QString MeetingSheetModel::closeLabel() const
{
    return QStringLiteral("Close");
}

void MeetingSheetModel::close()
{
    m_view.setShowMeeting(false);
}
