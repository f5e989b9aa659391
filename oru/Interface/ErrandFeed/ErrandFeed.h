#pragma once
// The errand feed the service publishes on its web address: a JSON object
// whose "posts" array lists errands, today's first. This is the one place
// that reads it, decides which links may be followed, and fetches it (and the
// clip posters).
//
// Only links on the service's own web address are kept: the scheme as written
// must be the address's own (https for the real service), the host the
// address's host or a subdomain of it ("x.<host>", never "x<host>"), and the
// port the address's own when it names one. The addresses are those of the
// API (ORU_API_BASE), from which the feed is fetched, and of the web site
// (ORU_WEB_BASE), where the errands' pages live.
//
// Fetching goes through the feed's own URL session (its network thread),
// which sends and keeps no cookie, with no cache, a 20 s idle limit and a cap on the body; only
// a status of exactly 200 from an address on the site counts (a redirect off
// the site is refused too).
#include "oru/Interface/ErrandFeed/ErrandPost.h"
#include "oru/Platform/Async.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace ErrandFeed {

inline constexpr std::chrono::seconds kTimeout{20};
// Far above any real feed of a few posts; a larger body is refused.
inline constexpr qsizetype kMaxFeedBytes = qsizetype(1) * 1024 * 1024;
// A poster is one still picture of a clip.
inline constexpr qsizetype kMaxPosterBytes = qsizetype(4) * 1024 * 1024;

// The service's own addresses whose links are kept.
QList<QUrl> siteAddresses();
// The feed: "blog/feed.json" on the API's address.
QUrl feedURL();

// The URL when it lies on one of `site` (see above); nothing otherwise.
std::optional<QUrl> onSite(const std::optional<QUrl> &url, const QList<QUrl> &site);
std::optional<QUrl> onSite(const std::optional<QUrl> &url);

// The kept posts in feed order, or nothing when the bytes are no feed (not
// JSON, not an object, "posts" missing or not an array). A post that does not
// read is dropped, as is one whose page is off the site; a clip or poster off
// the site is left out while its post stays.
std::optional<QList<ErrandPost>> parse(const QByteArray &bytes, const QList<QUrl> &site);
std::optional<QList<ErrandPost>> parse(const QByteArray &bytes);

// The body at `url`, which must lie on `site`. Throws UrlError: unsupportedURL for an address off the
// site, badServerResponse for a status other than 200 or an answer from off
// the site, dataLengthExceedsMaximum for a body over `maxBytes`, and the
// transport's own failures (timedOut, cannotConnectToHost, ...) unchanged.
QCoro::Task<QByteArray> fetch(QUrl url, qsizetype maxBytes = kMaxFeedBytes, QList<QUrl> site = siteAddresses(),
                              CancelToken token = {});

} // namespace ErrandFeed
