#include "OruMac/App/MacErrandGuide.h"

#include "OruMac/Platform/Log.h"

MacErrandGuide::MacErrandGuide(DismissWindow dismiss, OpenWindow openWindow, QObject *parent)
    : QObject(parent)
    , m_dismiss(std::move(dismiss))
    , m_openWindow(std::move(openWindow))
{
}

QString MacErrandGuide::heading() const
{
    return QStringLiteral("Errands do the work for you");
}

QStringList MacErrandGuide::paragraphs() const
{
    return {
        QStringLiteral("An errand is a task O.ru carries out on its own, step by step: it plans the work, "
                       "uses the tools it needs and shows you each step as it goes."),
        QStringLiteral("Steps that need your say wait for your approval, and Stop Errand in the Errand menu "
                       "stops the errand shown in the front window."),
        QStringLiteral("Errands are not available in this version of O.ru yet. When they are, you start one "
                       "from a conversation, and its progress shows in the chat and in the tray menu."),
    };
}

void MacErrandGuide::close()
{
    if (!m_dismiss) {
        qCWarning(ORU_LOG_MAC("Shell")) << "the errand guide has no window to close; it stays open";
        return;
    }
    m_dismiss();
}
