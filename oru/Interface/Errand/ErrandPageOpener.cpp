/*
 * Hands a web address to an opener function when the presented flag goes on, then turns the flag
 * off so that the next press counts as a change again. Changes are acted on only while m_watching
 * holds: from componentComplete for an object made in QML, at once for one made from C++.
 */
#include "oru/Interface/Errand/ErrandPageOpener.h"

#include "oru/Platform/Log.h"

#include <QDesktopServices>

namespace {

// Empty stands for the desktop's opener: setPresented then falls back to openInBrowser.
ErrandPageOpener::Open &defaultOpen()
{
    static ErrandPageOpener::Open open;
    return open;
}

void openInBrowser(const QUrl &url)
{
    // The answer (whether a browser took the page) is not shown to anyone.
    if (!QDesktopServices::openUrl(url))
        qCInfo(ORU_LOG_APP("Errand")) << "the desktop did not open an errand page; nothing else is tried";
}

} // namespace

ErrandPageOpener::ErrandPageOpener(QObject *parent)
    : QObject(parent)
    , m_open(defaultOpen())
{
    // Made from QML: the flag's first value arrives before componentComplete.
    m_watching = false;
}

ErrandPageOpener::ErrandPageOpener(QUrl url, bool presented, Open open, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_presented(presented)
    , m_open(open ? std::move(open) : defaultOpen())
{
}

bool ErrandPageOpener::opens(const QUrl &url)
{
    // The host is checked too, because "https:/page" is a valid address with the right scheme but
    // names no server.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

void ErrandPageOpener::setDefaultOpen(Open open)
{
    defaultOpen() = std::move(open);
}

void ErrandPageOpener::setUrl(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    emit urlChanged();
}

void ErrandPageOpener::setPresented(bool presented)
{
    if (presented == m_presented)
        return;
    m_presented = presented;
    emit presentedChanged();
    if (!m_watching || !presented)
        return;
    if (opens(m_url)) {
        if (m_open)
            m_open(m_url);
        else
            openInBrowser(m_url);
    } else {
        qCInfo(ORU_LOG_APP("Errand")) << "an errand page that is not a web address was not opened";
    }
    // Reached for a refused address as well, so the flag does not stay on. The nested call ends at
    // the `!presented` check: one press gives two presentedChanged signals and at most one
    // opening.
    setPresented(false);
}

void ErrandPageOpener::classBegin()
{
    m_watching = false;
}

void ErrandPageOpener::componentComplete()
{
    m_watching = true;
}
