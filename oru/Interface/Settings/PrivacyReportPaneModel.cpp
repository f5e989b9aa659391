/*
 * Builds the report and the consent sheet over one `defaults` argument and lets the sheet's end
 * reach the report through a callback.
 */
#include "oru/Interface/Settings/PrivacyReportPaneModel.h"

#include "oru/Interface/ChatWindow/CloudAIConsent.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

// The callback keeps its own copy of the report pointer, so `m_report` has to be initialised
// before the body runs.
PrivacyReportPaneModel::PrivacyReportPaneModel(std::shared_ptr<ModelContainer> container, PrivacyReportMemory memory,
                                               UserDefaults *defaults, QObject *parent)
    : QObject(parent),
      m_report(new PrivacyReportView(std::move(container), std::move(memory), defaults, this)),
      m_consent(defaults ? new CloudAIConsent(*defaults, this) : new CloudAIConsent(this))
{
    // The sheet stores the answer itself; the report only stops showing it.
    m_consent->onFinished = [report = m_report] { report->consentSheetFinished(); };
}

PrivacyReportPaneModel::~PrivacyReportPaneModel() = default;
