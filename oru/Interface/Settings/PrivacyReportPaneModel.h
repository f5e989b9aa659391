#pragma once
// What the Privacy pane binds to: the report and the cloud-AI consent sheet
// the report presents. Both read and write the same defaults, so an answer
// given in the sheet shows in the report at once; either answer closes the
// sheet. Interface thread only.
#include "oru/Interface/ChatWindow/CloudAIConsent.h"
#include "oru/Privacy/PrivacyReport.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class ModelContainer;
class UserDefaults;

class PrivacyReportPaneModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The Settings window makes the pane's model with the chat store")
    Q_PROPERTY(PrivacyReportView *report READ report CONSTANT)
    Q_PROPERTY(CloudAIConsent *consent READ consent CONSTANT)

public:
    // `container` null: no chat store yet, the counts read 0. `defaults`
    // null: the standard defaults, for the report and the sheet alike.
    explicit PrivacyReportPaneModel(std::shared_ptr<ModelContainer> container, PrivacyReportMemory memory = {},
                                    UserDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~PrivacyReportPaneModel() override;

    PrivacyReportView *report() const { return m_report; }
    CloudAIConsent *consent() const { return m_consent; }

private:
    PrivacyReportView *m_report = nullptr;
    CloudAIConsent *m_consent = nullptr;
};
