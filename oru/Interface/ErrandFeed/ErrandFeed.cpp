#include "oru/Interface/ErrandFeed/ErrandFeed.h"

#include "oru/Platform/Log.h"
#include "oru/Platform/ServiceAddress.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Platform/UrlSessionCookies.h"

namespace ErrandFeed {

namespace {

bool onAddress(const QUrl &url, const QUrl &address)
{
    // The scheme as written: "HTTPS" is not the site's "https".
    if (url.scheme() != address.scheme())
        return false;
    const QString host = url.host().toLower();
    const QString own = address.host().toLower();
    if (host.isEmpty() || own.isEmpty())
        return false;
    if (host != own && !host.endsWith(QLatin1Char('.') + own))
        return false;
    return address.port() < 0 || url.port() == address.port();
}

// A URL reads its scheme in lower case, so "HTTPS://..." would pass as the
// site's "https": the link as the feed wrote it must begin with the scheme.
bool schemeAsWritten(const Json::Value &element, const char *key, const QUrl &url)
{
    const std::optional<QString> text = Json::stringMember(element, key);
    return text && text->startsWith(url.scheme() + QLatin1Char(':'));
}

// The link of `key` when it lies on the site as written; nothing otherwise.
std::optional<QUrl> linkOnSite(const Json::Value &element, const char *key, const std::optional<QUrl> &url,
                               const QList<QUrl> &site)
{
    if (!url || !schemeAsWritten(element, key, *url))
        return std::nullopt;
    return onSite(url, site);
}

std::optional<ErrandPost> readPost(const Json::Value &element)
{
    try {
        return ErrandPost::fromJson(element);
    } catch (const Json::TypeError &error) {
        qCDebug(ORU_LOG_APP("errand-feed")) << "a post of the errand feed does not read and is left out:"
                                            << error.what();
        return std::nullopt;
    }
}

// The feed's own session, shared by the feed and the posters: it never sends
// or keeps a cookie, whatever the API's exchanges were given.
UrlSession &session()
{
    static UrlSession *const made = [] {
        auto *own = new UrlSession;
        refuseCookies(*own);
        return own;
    }();
    return *made;
}

} // namespace

QList<QUrl> siteAddresses()
{
    return {ServiceAddress::apiBase(), ServiceAddress::webBase()};
}

QUrl feedURL()
{
    static const QUrl url = [] {
        QUrl feed = ServiceAddress::apiBase();
        feed.setPath(feed.path() + QStringLiteral("/blog/feed.json"));
        return feed;
    }();
    return url;
}

std::optional<QUrl> onSite(const std::optional<QUrl> &url, const QList<QUrl> &site)
{
    if (!url || !url->isValid())
        return std::nullopt;
    for (const QUrl &address : site)
        if (onAddress(*url, address))
            return url;
    return std::nullopt;
}

std::optional<QUrl> onSite(const std::optional<QUrl> &url)
{
    return onSite(url, siteAddresses());
}

std::optional<QList<ErrandPost>> parse(const QByteArray &bytes, const QList<QUrl> &site)
{
    const std::optional<Json::Value> file = Json::tryParse(bytes);
    if (!file || !file->is_object())
        return std::nullopt;
    const auto posts = file->find("posts");
    if (posts == file->end() || !posts->is_array())
        return std::nullopt;
    QList<ErrandPost> kept;
    for (const Json::Value &element : *posts) {
        std::optional<ErrandPost> post = readPost(element);
        if (!post || !linkOnSite(element, "page", post->page, site))
            continue;
        post->clip = linkOnSite(element, "clip", post->clip, site);
        post->poster = linkOnSite(element, "poster", post->poster, site);
        kept.append(std::move(*post));
    }
    return kept;
}

std::optional<QList<ErrandPost>> parse(const QByteArray &bytes)
{
    return parse(bytes, siteAddresses());
}

QCoro::Task<QByteArray> fetch(QUrl url, qsizetype maxBytes, QList<QUrl> site, CancelToken token)
{
    if (!onSite(url, site))
        throw UrlError(UrlError::Code::unsupportedURL, QStringLiteral("the address is not on the service's site"));
    UrlRequest request;
    request.url = url;
    request.timeout = kTimeout;
    request.ignoreCache = true;
    request.maxBodyBytes = maxBytes;
    const UrlResponse reply = co_await session().data(std::move(request), token);
    if (reply.status != 200)
        throw UrlError(UrlError::Code::badServerResponse, QStringLiteral("status %1").arg(reply.status));
    // A redirect may have led elsewhere: only the site's own answer counts.
    if (!onSite(reply.url.isEmpty() ? url : reply.url, site))
        throw UrlError(UrlError::Code::badServerResponse, QStringLiteral("the answer came from off the site"));
    co_return reply.body;
}

} // namespace ErrandFeed
