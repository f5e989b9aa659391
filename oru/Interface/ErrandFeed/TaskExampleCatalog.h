#pragma once
// The example errands that ship with the application: ready-made asks that
// show a person what an errand can do. The "Try one" lists offer the asks of
// the featured examples meant for this desktop.
//
// The catalogue is the application resource "task-examples.json", one JSON
// object:
//   "categories"     required, array of {"id": text, "title": text}
//   "examples"       required, array of examples, kept in file order:
//                    "id", "category", "title", "summary", "ask" (texts) and
//                    "uses" (array of texts) required; "source" (object with
//                    "title", "by" and "url" texts, all required, the url a
//                    valid URL), "featured" (true/false) and "platforms"
//                    (array of texts) optional
//   "featuredSkills" optional; read by the skills on their own, not here
// Keys not listed are ignored; an optional key that is null counts as absent.
// Any fault anywhere (not JSON, a missing required key, a wrong type, a
// source url that does not parse) empties the WHOLE catalogue: a file that
// fails yields no example at all, never a half-read list.
//
// The try-one list sits below the errand feed, so it does not read the
// catalogue itself: the composition root calls installTaskExampleCatalog()
// once at start to hand it the featured asks.
#include "oru/Platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct TaskExampleCategory
{
    QString id;
    QString title;

    bool operator==(const TaskExampleCategory &) const = default;

    // Throws Json::TypeError naming the key at fault.
    static TaskExampleCategory fromJson(const Json::Value &value);
};

struct TaskExample
{
    // Where an example comes from.
    struct Source
    {
        QString title;
        QString by;
        QUrl url;

        bool operator==(const Source &) const = default;

        // Throws Json::TypeError naming the key at fault (also for a url
        // text that does not parse as a URL).
        static Source fromJson(const Json::Value &value);
    };

    QString id;
    // A category id; nothing ties it to an entry of the catalogue's categories.
    QString category;
    QString title;
    QString summary;
    QString ask;
    // What the example uses; carried along, read by nothing else.
    QStringList uses;
    std::optional<Source> source;
    // Absent counts as not featured.
    std::optional<bool> featured;
    // Absent means every platform.
    std::optional<QStringList> platforms;

    bool operator==(const TaskExample &) const = default;

    // Throws Json::TypeError naming the key at fault.
    static TaskExample fromJson(const Json::Value &value);
};

struct TaskExampleCatalog
{
    QList<TaskExampleCategory> categories;
    QList<TaskExample> examples;

    bool operator==(const TaskExampleCatalog &) const = default;

    // Where the application's catalogue lives among the resources.
    static constexpr const char *kResourcePath = ":/Oru/Resources/task-examples.json";
    // The words of "platforms" that mean this desktop program: the
    // catalogue's own word for the desktop ("mac") and "linux". An example
    // only for phones ("iphone") is not offered here.
    static const QStringList &desktopPlatforms();

    // No categories and no examples.
    static TaskExampleCatalog empty() { return {}; }

    // The catalogue's resource path when the application has it, else none.
    static std::optional<QString> resourceURL();

    // The catalogue in these bytes, or the empty one on any fault. Never throws.
    static TaskExampleCatalog decode(const QByteArray &bytes) noexcept;
    // The catalogue in the file at `path` (a resource path works too); the
    // empty one when there is no path or the file cannot be read or decoded.
    static TaskExampleCatalog load(const std::optional<QString> &path) noexcept;

    // The catalogue of this process: loaded from resourceURL() on first use,
    // once even when two threads ask at the same moment, and never reloaded
    // (a changed file is seen at the next start). Readable from any thread.
    static const TaskExampleCatalog &shared();

    // In order, the examples meant for this desktop: those with no
    // "platforms", or whose "platforms" names one of desktopPlatforms().
    static QList<TaskExample> visibleExamples(const QList<TaskExample> &examples);
    // In order, the visible examples whose "featured" is true.
    static QList<TaskExample> featuredExamples(const QList<TaskExample> &examples);
    // The asks of the shared catalogue's featured examples, in file order:
    // what the "Try one" lists show.
    static QStringList featuredAsks();
};

// Makes the application's catalogue the examples of every try-one list that is
// given no source of its own. Main thread; calling it again changes nothing.
void installTaskExampleCatalog();
