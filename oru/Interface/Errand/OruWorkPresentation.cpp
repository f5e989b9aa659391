#include "oru/Interface/Errand/OruWorkPresentation.h"

#include <QQmlEngine>

OruWorkPresentation::OruWorkPresentation(Presented isPresented, RequestBuilder request, WorkBuilder work,
                                         QObject *parent)
    : QObject(parent), m_isPresented(std::move(isPresented)), m_request(std::move(request)),
      m_workBuilder(std::move(work))
{
    // The opener's first value is not a change: a flag that starts true shows
    // the sheet when there is no host, and hands nothing anywhere.
    followSheet();
}

OruWorkPresentation::~OruWorkPresentation() = default;

bool OruWorkPresentation::presented() const
{
    return m_isPresented.get && m_isPresented.get();
}

bool OruWorkPresentation::sheetShown() const
{
    return m_shown;
}

void OruWorkPresentation::setHost(OruWorkHost *host)
{
    if (m_host == host)
        return;
    m_host = host;
    emit hostChanged();
    // With a host the sheet is never shown; without one it follows the flag again.
    followSheet();
}

void OruWorkPresentation::presentedChanged()
{
    if (presented() && m_host) {
        OruWorkRequest request = m_request ? m_request() : OruWorkRequest{};
        // A new identifier at the moment of handing over, whatever the builder made.
        request.opened = QUuid::createUuid();
        m_host->setRequest(std::move(request));
        if (m_isPresented.set)
            m_isPresented.set(false);
    }
    followSheet();
}

void OruWorkPresentation::dismiss()
{
    if (presented() && m_isPresented.set)
        m_isPresented.set(false);
    followSheet();
}

void OruWorkPresentation::followSheet()
{
    const bool shown = presented() && !m_host;
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (shown && m_workBuilder) {
        m_work = m_workBuilder();
        // The presentation keeps the model; the sheet only looks at it.
        if (m_work)
            QQmlEngine::setObjectOwnership(m_work.get(), QQmlEngine::CppOwnership);
    }
    // The old model goes after observers have let go of it.
    std::unique_ptr<QObject> old = shown ? nullptr : std::move(m_work);
    emit sheetShownChanged();
    if (old)
        old.release()->deleteLater();
}
