/*
 * Reads the example catalogue from JSON and picks out the asks that the try-one lists offer. Bytes
 * go from load() to decode(), which builds the categories and examples through the fromJson
 * functions; these throw on a fault, and decode() turns that into an empty catalogue and a log
 * line. The process keeps one catalogue, made on the first call of shared(), and featuredAsks()
 * filters it by platform and then by the featured flag.
 */
#include "oru/Interface/ErrandFeed/TaskExampleCatalog.h"

#include "oru/Interface/Answer/TryOneList.h"
#include "oru/Platform/Log.h"

#include <QFile>

#include <exception>

namespace {

const QLoggingCategory &taskExampleCatalogLog()
{
    return ORU_LOG_APP("errand-feed");
}

// Reads an array of records with `decode`, naming the index of a faulty one.
template<typename Record>
QList<Record> readRecords(const Json::Value &obj, const char *key, Record (*decode)(const Json::Value &))
{
    const Json::Value &array = Json::reqArray(obj, key);
    // Wrapped twice, by key and by index, so a fault carries its place: a bad source url in the
    // third example passes through "source", 2 and "examples" on its way out.
    return Json::nested(key, [&] {
        QList<Record> records;
        records.reserve(qsizetype(array.size()));
        for (std::size_t i = 0; i < array.size(); ++i)
            records.append(Json::nested(i, [&] { return decode(array[i]); }));
        return records;
    });
}

QStringList requiredTexts(const Json::Value &obj, const char *key)
{
    const Json::Value &texts = Json::reqArray(obj, key);
    return Json::nested(key, [&] { return Json::toStringList(texts); });
}

} // namespace

TaskExampleCategory TaskExampleCategory::fromJson(const Json::Value &value)
{
    // The braces fill the fields in declaration order and are evaluated left to right, so swapping
    // the struct's two texts would swap their values without a compile error.
    return {Json::reqString(value, "id"), Json::reqString(value, "title")};
}

TaskExample::Source TaskExample::Source::fromJson(const Json::Value &value)
{
    Source source;
    source.title = Json::reqString(value, "title");
    source.by = Json::reqString(value, "by");
    const QString url = Json::reqString(value, "url");
    // Strict: a text with spaces or stray characters is no URL, and an empty
    // text names no place at all.
    source.url = QUrl(url, QUrl::StrictMode);
    if (url.isEmpty() || !source.url.isValid())
        throw Json::TypeError("url", "not a valid URL");
    return source;
}

TaskExample TaskExample::fromJson(const Json::Value &value)
{
    TaskExample example;
    example.id = Json::reqString(value, "id");
    example.category = Json::reqString(value, "category");
    example.title = Json::reqString(value, "title");
    example.summary = Json::reqString(value, "summary");
    example.ask = Json::reqString(value, "ask");
    example.uses = requiredTexts(value, "uses");
    // Only an absent source is tolerated. One that is present but faulty throws, which fails the
    // example and with it the whole catalogue.
    if (const std::optional<Json::Value> source = Json::optObject(value, "source"))
        example.source = Json::nested("source", [&] { return Source::fromJson(*source); });
    example.featured = Json::optBool(value, "featured");
    example.platforms = Json::optStringList(value, "platforms");
    return example;
}

const QStringList &TaskExampleCatalog::desktopPlatforms()
{
    static const QStringList words{QStringLiteral("mac"), QStringLiteral("linux")};
    return words;
}

std::optional<QString> TaskExampleCatalog::resourceURL()
{
    const QString path = QString::fromLatin1(kResourcePath);
    if (!QFile::exists(path))
        return std::nullopt;
    return path;
}

TaskExampleCatalog TaskExampleCatalog::decode(const QByteArray &bytes) noexcept
{
    try {
        const Json::Value value = Json::parse(bytes);
        // A bare array or number is valid JSON too, so parsing alone does not prove there are keys
        // to read. The key is empty because the fault belongs to the document itself.
        if (!value.is_object())
            throw Json::TypeError("", "the catalogue is not a JSON object");
        // Filled locally and returned only once both arrays are read: a fault in the examples also
        // discards the categories already decoded.
        TaskExampleCatalog catalog;
        catalog.categories = readRecords(value, "categories", &TaskExampleCategory::fromJson);
        catalog.examples = readRecords(value, "examples", &TaskExample::fromJson);
        return catalog;
    } catch (const std::exception &error) {
        qCWarning(taskExampleCatalogLog()) << "the example catalogue does not decode:" << error.what()
                         << "- it counts as empty and offers no example";
    } catch (...) {
        qCWarning(taskExampleCatalogLog()) << "the example catalogue failed to decode for an unknown reason; it counts as empty";
    }
    // Reached only after a caught exception. Both handlers are needed, since an exception leaving
    // a noexcept function ends the program.
    return empty();
}

TaskExampleCatalog TaskExampleCatalog::load(const std::optional<QString> &path) noexcept
{
    if (!path) {
        qCInfo(taskExampleCatalogLog()) << "no example catalogue among the resources; the catalogue is empty";
        return empty();
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(taskExampleCatalogLog()) << "the example catalogue cannot be read:" << file.errorString()
                         << "- the catalogue is empty";
        return empty();
    }
    return decode(file.readAll());
}

// The catalogue ships in this static library's resources; registering them
// here keeps the linker from dropping them. (The registration macro declares
// a global function, so this stays outside any class.)
static TaskExampleCatalog loadShipped()
{
    Q_INIT_RESOURCE(errandfeed);
    // Must follow the registration: resourceURL() tests whether the path exists, and a resource
    // not yet registered would leave shared() empty for the whole run.
    return TaskExampleCatalog::load(TaskExampleCatalog::resourceURL());
}

const TaskExampleCatalog &TaskExampleCatalog::shared()
{
    // A function-local static is made exactly once, also under a race of
    // first callers; it is never written afterwards.
    static const TaskExampleCatalog catalog = loadShipped();
    return catalog;
}

QList<TaskExample> TaskExampleCatalog::visibleExamples(const QList<TaskExample> &examples)
{
    QList<TaskExample> visible;
    for (const TaskExample &example : examples) {
        const bool forEveryPlatform = !example.platforms.has_value();
        // Stays false for a list that is present but empty, so such an example is hidden, unlike
        // one without a list. Words match exactly, case included: ["iphone", "mac"] is shown,
        // ["iphone"] or ["Mac"] is not.
        bool forThisDesktop = false;
        for (const QString &word : desktopPlatforms())
            forThisDesktop = forThisDesktop || (example.platforms && example.platforms->contains(word));
        if (forEveryPlatform || forThisDesktop)
            visible.append(example);
    }
    return visible;
}

QList<TaskExample> TaskExampleCatalog::featuredExamples(const QList<TaskExample> &examples)
{
    QList<TaskExample> featured;
    for (const TaskExample &example : visibleExamples(examples))
        if (example.featured.value_or(false))
            featured.append(example);
    return featured;
}

QStringList TaskExampleCatalog::featuredAsks()
{
    QStringList asks;
    for (const TaskExample &example : featuredExamples(shared().examples))
        asks.append(example.ask);
    return asks;
}

void installTaskExampleCatalog()
{
    // Passes the function, not its result, so this line builds no list; the first call of
    // featuredAsks() loads the catalogue if nothing has yet.
    TryOneListModel::installExamples(&TaskExampleCatalog::featuredAsks);
}
