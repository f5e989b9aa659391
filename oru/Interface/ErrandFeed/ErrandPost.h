#pragma once
// One errand of the errand feed: the errand of the day (the feed's first
// post) or one of the earlier days. A plain value, equal when every field is.
#include "oru/Platform/Json.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct ErrandPost
{
    QString id;
    // The publication day as the feed writes it, expected as yyyy-MM-dd.
    QString date;
    QString title;
    QString summary;
    // What the person can put into the chat's message field.
    QString ask;
    // The web page with the errand's steps.
    QUrl page;
    std::optional<QUrl> clip;
    // The still picture shown before the clip plays.
    std::optional<QUrl> poster;
    // The platforms the errand works on ("iphone", "android", "mac", ...);
    // absent means every platform.
    std::optional<QStringList> platforms;

    bool operator==(const ErrandPost &) const = default;

    // Throws Json::TypeError naming the key at fault: a required key missing,
    // a value of the wrong type, or a link text that is no URL. An optional
    // key that is null counts as absent.
    static ErrandPost fromJson(const Json::Value &value);
    // The same keys; the optional ones left out when absent.
    Json::Value toJson() const;

    // The day for display: a yyyy-MM-dd date as the person's locale writes a
    // short month and its day ("Mar 5"), read and written in UTC so the day
    // never moves with the computer's time zone; any other text unchanged.
    QString displayDate() const;

    // A sentence for a post that does not work on any of `here` (the words
    // this computer goes by), or nothing when it does or names no platforms.
    QString platformNote(const QStringList &here) const;
};
