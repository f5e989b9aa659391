#pragma once
// The errand feed as the guide shows it: the posts of the last good feed,
// which of them is today's errand, the earlier ones, and the one the person
// hid. One store lives in the process, made on first use by the errand guide
// window with the settings, the cached feed and the live fetch.
//
// The posts come first from the cached copy (the bytes last received,
// exactly), then from a refresh, which fetches at most once an hour: the
// fetch time is stored before anything goes out, so a failed fetch also
// waits for the hour. A refresh that fails, or whose bytes are no feed,
// changes nothing and shows nothing; the posts already shown stay.
//
// Interface thread only; the network work runs on the URL session's thread
// and the cache is written on a worker.
#include "oru/Interface/ErrandFeed/ErrandPost.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class UserDefaults;

class ErrandFeedStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("One feed for the process")
    Q_PROPERTY(bool hasToday READ hasToday NOTIFY feedChanged)

public:
    // Where the person's choice and the last fetch time are kept.
    static constexpr const char *kHiddenKey = "oru-errand-of-day-hidden";
    static constexpr const char *kFetchedKey = "oru-errand-feed-fetched";
    static constexpr const char *kCacheFileName = "errand-feed.json";
    // The earlier errands listed below today's.
    static constexpr int kEarlierCount = 7;
    static constexpr qint64 kRefreshSeconds = 3600;

    // How the feed's bytes are fetched (ErrandFeed::fetch by default).
    using Load = std::function<QCoro::Task<QByteArray>(QUrl)>;

    // Reads the hidden id from `defaults` and the posts from the cache file
    // (none when it is missing or does not read). Null defaults: nothing kept.
    ErrandFeedStore(UserDefaults *defaults, QString cacheFile, Load load, QObject *parent = nullptr);

    // The one store of the process: the standard settings, the cache in
    // the application's caches folder, and the live fetch.
    static ErrandFeedStore &shared();

    const QList<ErrandPost> &posts() const { return m_posts; }
    const std::optional<QString> &hidden() const { return m_hidden; }
    bool fetching() const { return m_fetching; }
    QString cacheFile() const { return m_cacheFile; }

    // The first post, unless the person hid it.
    std::optional<ErrandPost> today() const;
    bool hasToday() const { return today().has_value(); }
    // Posts 2 to 8, whatever is hidden.
    QList<ErrandPost> earlier() const;

    // Hides the first post (or forgets the choice when there are no posts).
    Q_INVOKABLE void hideToday();

    // Fetches the feed unless a fetch started less than an hour before
    // `now` or one is under way; ends when the fetch has ended.
    QCoro::Task<void> refresh(QDateTime now);

signals:
    // The posts or the hidden id changed.
    void feedChanged();

private:
    void setPosts(QList<ErrandPost> posts);
    void setHidden(std::optional<QString> hidden);
    bool fetchedRecently(const QDateTime &now) const;
    void keepCache(const QByteArray &bytes);

    QPointer<UserDefaults> m_defaults;
    QString m_cacheFile;
    Load m_load;
    QList<ErrandPost> m_posts;
    std::optional<QString> m_hidden;
    bool m_fetching = false;
};
