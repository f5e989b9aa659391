#include "OruMac/Platform/ServiceAddress.h"

#include <QtGlobal>

namespace ServiceAddress {

QUrl resolve(const QByteArray &environmentValue, const char *fallback)
{
    QString text = QString::fromUtf8(environmentValue).trimmed();
    QUrl url(text, QUrl::StrictMode);
    const bool usable = !text.isEmpty() && url.isValid()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
    if (!usable)
        url = QUrl(QString::fromLatin1(fallback));
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path);
    return url;
}

QUrl apiBase()
{
    static const QUrl value = resolve(qgetenv(kApiBaseVariable), kDefaultApiBase);
    return value;
}

QUrl webBase()
{
    static const QUrl value = resolve(qgetenv(kWebBaseVariable), kDefaultWebBase);
    return value;
}

} // namespace ServiceAddress
