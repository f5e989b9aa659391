#include "oru/Interface/ErrandFeed/ErrandPost.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>

namespace {

// A link text as a URL: strict, so that spaces or stray characters make no URL.
QUrl linkFrom(const QString &text, const char *key)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        throw Json::TypeError(key, "not a valid URL");
    return url;
}

std::optional<QUrl> optionalLink(const Json::Value &value, const char *key)
{
    const std::optional<QString> text = Json::optString(value, key);
    if (!text)
        return std::nullopt;
    return linkFrom(*text, key);
}

QString platformWord(const QString &platform)
{
    if (platform == QLatin1String("iphone"))
        return QStringLiteral("iPhone");
    if (platform == QLatin1String("android"))
        return QStringLiteral("Android");
    if (platform == QLatin1String("mac"))
        return QStringLiteral("Mac");
    if (platform == QLatin1String("linux"))
        return QStringLiteral("Linux");
    return platform;
}

// "a", "a and b", "a, b and c".
QString joinedWords(const QStringList &words)
{
    if (words.size() < 2)
        return words.value(0);
    return QStringList(words.mid(0, words.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ")
           + words.constLast();
}

// The locale's order of month and day, with the month's short name.
QString shortMonthDayFormat(const QLocale &locale)
{
    const QString pattern = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype day = pattern.indexOf(QLatin1Char('d'));
    const qsizetype month = pattern.indexOf(QLatin1Char('M'));
    return day >= 0 && month >= 0 && day < month ? QStringLiteral("d MMM") : QStringLiteral("MMM d");
}

} // namespace

ErrandPost ErrandPost::fromJson(const Json::Value &value)
{
    ErrandPost post;
    post.id = Json::reqString(value, "id");
    post.date = Json::reqString(value, "date");
    post.title = Json::reqString(value, "title");
    post.summary = Json::reqString(value, "summary");
    post.ask = Json::reqString(value, "ask");
    post.page = linkFrom(Json::reqString(value, "page"), "page");
    post.clip = optionalLink(value, "clip");
    post.poster = optionalLink(value, "poster");
    post.platforms = Json::optStringList(value, "platforms");
    return post;
}

Json::Value ErrandPost::toJson() const
{
    Json::Value out = Json::Value::object();
    out["id"] = Json::fromQString(id);
    out["date"] = Json::fromQString(date);
    out["title"] = Json::fromQString(title);
    out["summary"] = Json::fromQString(summary);
    out["ask"] = Json::fromQString(ask);
    out["page"] = Json::fromQString(page.toString(QUrl::FullyEncoded));
    if (clip)
        out["clip"] = Json::fromQString(clip->toString(QUrl::FullyEncoded));
    if (poster)
        out["poster"] = Json::fromQString(poster->toString(QUrl::FullyEncoded));
    if (platforms)
        out["platforms"] = Json::fromStringList(*platforms);
    return out;
}

QString ErrandPost::displayDate() const
{
    // Exactly four, two and two digits: QDate alone would also take "2025-3-5".
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QDate day = shape.match(date).hasMatch() ? QDate::fromString(date, QStringLiteral("yyyy-MM-dd")) : QDate();
    if (!day.isValid())
        return date;
    // A calendar day has no time zone, so the shown day is the written one.
    const QLocale locale;
    return locale.toString(day, shortMonthDayFormat(locale));
}

QString ErrandPost::platformNote(const QStringList &here) const
{
    if (!platforms)
        return {};
    for (const QString &name : here)
        if (platforms->contains(name, Qt::CaseSensitive))
            return {};
    // A post that names no platform at all works nowhere today.
    if (platforms->isEmpty())
        return QStringLiteral("This errand does not work on this computer today.");
    QStringList words;
    for (const QString &platform : *platforms)
        words << platformWord(platform);
    return QStringLiteral("This errand works only on ") + joinedWords(words) + QStringLiteral(" today.");
}
