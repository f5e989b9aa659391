#pragma once
// The C++ types of lower areas that the Settings panes bind to, named for
// QML here so the models themselves stay plain C++ classes. The build's type
// registration reads these declarations; nothing here runs by hand.
#include "oru/Privacy/PrivacyReport.h"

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
