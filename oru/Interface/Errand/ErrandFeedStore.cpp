/*
 * Holds the errand posts in memory and decides which are shown and when to fetch again. The
 * constructor fills them from the cache file, and a refresh then fetches, parses, replaces them
 * and writes the received bytes back on a worker. After construction, posts and hidden id change
 * through two setters that signal only a real difference. The hidden id and the fetch time are
 * kept in the settings, so they last between starts.
 */
#include "oru/Interface/Errand/ErrandFeedStore.h"

#include "oru/Interface/ErrandFeed/ErrandFeed.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QFile>

#include <exception>

namespace {

const QLoggingCategory &feedLog()
{
    return ORU_LOG_APP("errand-feed");
}

// The cached feed, when there is one of a size a feed can have.
std::optional<QByteArray> readCache(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Checked before reading, so an oversized file is not brought into memory.
    if (file.size() > ErrandFeed::kMaxFeedBytes) {
        qCInfo(feedLog()) << "the cached errand feed is larger than any feed; it is not read";
        return std::nullopt;
    }
    return file.readAll();
}

// An empty path stands for no cache; readCache and keepCache both return early on it.
QString defaultCacheFile()
{
    try {
        return AppPaths::caches() + QLatin1Char('/') + QLatin1String(ErrandFeedStore::kCacheFileName);
    } catch (...) {
        qCWarning(feedLog()) << "there is no caches folder, so the errand feed is not kept between starts:"
                             << failureForLog(std::current_exception());
        return {};
    }
}

QCoro::Task<QByteArray> liveLoad(QUrl url)
{
    co_return co_await ErrandFeed::fetch(std::move(url));
}

} // namespace

ErrandFeedStore::ErrandFeedStore(UserDefaults *defaults, QString cacheFile, Load load, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_cacheFile(std::move(cacheFile))
    , m_load(std::move(load))
{
    if (m_defaults)
        m_hidden = m_defaults->stringValue(QLatin1String(kHiddenKey));
    // Set directly and without a signal, as nothing can be connected during construction. A cache
    // that does not parse gives an empty list.
    if (const std::optional<QByteArray> bytes = readCache(m_cacheFile))
        m_posts = ErrandFeed::parse(*bytes).value_or(QList<ErrandPost>());
}

ErrandFeedStore &ErrandFeedStore::shared()
{
    // Made on the first call and never deleted, so it is not torn down among other statics at
    // exit.
    static ErrandFeedStore *feed = new ErrandFeedStore(&UserDefaults::standard(), defaultCacheFile(), liveLoad);
    return *feed;
}

std::optional<ErrandPost> ErrandFeedStore::today() const
{
    // Just the first post's id is compared, so a hidden choice lapses by itself once a post with
    // another id leads the feed.
    if (m_posts.isEmpty() || (m_hidden && *m_hidden == m_posts.constFirst().id))
        return std::nullopt;
    return m_posts.constFirst();
}

QList<ErrandPost> ErrandFeedStore::earlier() const
{
    // The cut stops at the end of the list: three posts give the last two, and one or none gives
    // an empty list.
    return m_posts.mid(1, kEarlierCount);
}

void ErrandFeedStore::hideToday()
{
    std::optional<QString> hidden;
    if (!m_posts.isEmpty())
        hidden = m_posts.constFirst().id;
    if (m_defaults) {
        if (hidden)
            m_defaults->set(QLatin1String(kHiddenKey), *hidden);
        else
            m_defaults->remove(QLatin1String(kHiddenKey));
    }
    setHidden(std::move(hidden));
}

bool ErrandFeedStore::fetchedRecently(const QDateTime &now) const
{
    // Without settings there is no stored time, so nothing holds a fetch back here. After a fetch
    // at 10:00:00, a try at 10:59:59 is 3599 seconds later and is held back; at 11:00:00 it goes
    // out.
    const std::optional<QDateTime> fetched =
        m_defaults ? m_defaults->dateValue(QLatin1String(kFetchedKey)) : std::nullopt;
    // A fetch time after now (the clock was set back) does not hold a fetch back.
    return fetched && fetched->isValid() && now >= *fetched && fetched->secsTo(now) < kRefreshSeconds;
}

QCoro::Task<void> ErrandFeedStore::refresh(QDateTime now)
{
    // When no settings are kept, m_fetching alone stops a second fetch from overlapping the first.
    if (m_fetching || fetchedRecently(now))
        co_return;
    m_fetching = true;
    // Stored before anything goes out, so that a failed fetch counts too.
    if (m_defaults)
        m_defaults->set(QLatin1String(kFetchedKey), now);
    const QPointer<ErrandFeedStore> self(this);
    std::optional<QByteArray> bytes;
    try {
        // With no loader the bytes stay unset, and the refresh ends below without a change.
        if (m_load)
            bytes = co_await m_load(ErrandFeed::feedURL());
    } catch (...) {
        // The posts already shown stay; the next try waits for the hour.
        qCInfo(feedLog()) << "the errand feed could not be fetched; the last posts stay:"
                          << failureForLog(std::current_exception());
    }
    // The store may have been destroyed during the fetch, so this comes before any member is used.
    if (!self)
        co_return;
    // Cleared before the results are looked at, so a failed or unreadable answer does not block
    // later refreshes.
    m_fetching = false;
    if (!bytes)
        co_return;
    // Parsed before anything is kept, so bytes that are no feed do not replace the good cached
    // copy.
    std::optional<QList<ErrandPost>> posts = ErrandFeed::parse(*bytes);
    if (!posts) {
        qCInfo(feedLog()) << "the errand feed answered with something that is not a feed; the last posts stay";
        co_return;
    }
    setPosts(std::move(*posts));
    keepCache(*bytes);
}

void ErrandFeedStore::keepCache(const QByteArray &bytes)
{
    if (m_cacheFile.isEmpty())
        return;
    // The worker gets copies of the path and the bytes and does not touch the store, which may be
    // gone by then.
    const QString path = m_cacheFile;
    // Off the interface thread; the posts in memory are already new, so a
    // failed write only means the next start shows the older copy.
    auto write = [path, bytes] {
        if (const FileOps::Result written = FileOps::writeAtomically(path, bytes, 0600); !written)
            qCInfo(ORU_LOG_APP("errand-feed")) << "the errand feed could not be kept for the next start:"
                                               << written.message;
    };
    [[maybe_unused]] QCoro::Task<void> writing = onWorker(write);
}

void ErrandFeedStore::setPosts(QList<ErrandPost> posts)
{
    // An unchanged feed sends no signal, though refresh still writes its bytes to the cache.
    if (posts == m_posts)
        return;
    m_posts = std::move(posts);
    emit feedChanged();
}

void ErrandFeedStore::setHidden(std::optional<QString> hidden)
{
    if (hidden == m_hidden)
        return;
    m_hidden = std::move(hidden);
    emit feedChanged();
}
