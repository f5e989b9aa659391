/*
 * Turns environment settings into base addresses and explains in words why a setting cannot be
 * used. apiBase() and webBase() pass their variable through resolve() once and keep the answer,
 * while environmentProblems() reads the environment again on each call. resolve() falls back
 * without reporting it, so the reason has to come from problem().
 */
#include "oru/Platform/ServiceAddress.h"

#include <QtGlobal>

namespace ServiceAddress {

QUrl resolve(const QByteArray &environmentValue, const char *fallback)
{
    QString text = QString::fromUtf8(environmentValue).trimmed();
    QUrl url(text, QUrl::StrictMode);
    // Unset and blank values both arrive here as empty text and take the fallback.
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

QString problem(const char *variable, const QByteArray &environmentValue)
{
    const QString text = QString::fromUtf8(environmentValue).trimmed();
    if (text.isEmpty())
        return {};
    const QUrl url(text, QUrl::StrictMode);
    QString why;
    // Tested before the scheme: "localhost" parses as a relative URL with no scheme, so it gets
    // this reason.
    if (!url.isValid() || url.isRelative())
        why = QStringLiteral("is not an absolute URL");
    else if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        why = QStringLiteral("is not an http or https URL");
    else if (url.host().isEmpty())
        why = QStringLiteral("names no host");
    else if (url.hasQuery() || url.hasFragment())
        why = QStringLiteral("has a query or fragment, which a base address cannot have");
    if (why.isEmpty())
        return {};
    // The three-argument arg() substitutes in one pass, so a "%3" inside the user's text stays as
    // typed.
    return QStringLiteral("%1 is set to \"%2\", which %3. Set it to an absolute http or https URL "
                          "(for example http://127.0.0.1:8787), or unset it to use the built-in address.")
        .arg(QLatin1String(variable), text, why);
}

QStringList environmentProblems()
{
    QStringList out;
    for (const char *variable : {kApiBaseVariable, kWebBaseVariable}) {
        if (const QString p = problem(variable, qgetenv(variable)); !p.isEmpty())
            out << p;
    }
    return out;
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
