#pragma once
// The C++ types of lower areas that the Settings panes bind to, named for
// QML here so the models themselves stay plain C++ classes. The build's type
// registration reads these declarations; nothing here runs by hand.
#include "oru/Privacy/PrivacyReport.h"
#include "oru/Privacy/PrivacySettingsLink.h"

#include <QQmlEngine>

// The privacy report's texts, counts and consent button; the pane's model
// makes it.
struct PrivacyReportViewQml
{
    Q_GADGET
    QML_FOREIGN(PrivacyReportView)
    QML_NAMED_ELEMENT(PrivacyReportView)
    QML_UNCREATABLE("The privacy pane's model makes the report")
};

// A link to the desktop's privacy settings (microphone, accessibility), as
// the Voice pane shows it.
struct PrivacySettingsLinkQml
{
    Q_GADGET
    QML_FOREIGN(PrivacySettingsLink)
    QML_NAMED_ELEMENT(PrivacySettingsLink)
    QML_UNCREATABLE("The Voice pane's model makes its links")
};
