/*
 * Reads the example catalogue and gives the try-one list the asks of its featured examples.
 * featuredAsksFrom does the decoding from bytes alone, featuredAsks adds the resource file and
 * keeps the result, and installTaskExampleCatalog registers that function with the list.
 */
#include "OruMac/Interface/ErrandFeed/TaskExampleCatalog.h"

#include "OruMac/Interface/Answer/TryOneList.h"
#include "OruMac/Platform/Json.h"
#include "OruMac/Platform/Log.h"

#include <QFile>

#include <exception>

namespace TaskExampleCatalog {

QStringList featuredAsksFrom(const QByteArray &catalogue)
{
    // One object: the categories, the examples in catalogue order, and
    // (read by the skills) the featured skills.
    const std::optional<Json::Value> value = Json::tryParse(catalogue);
    if (!value || !value->is_object())
        return {};
    const auto examples = value->find("examples");
    const auto categories = value->find("categories");
    if (examples == value->end() || !examples->is_array() || categories == value->end() || !categories->is_array())
        return {};
    QStringList asks;
    try {
        for (const Json::Value &example : *examples) {
            // Each example is decoded before the filter, so a broken one empties the whole result
            // even if it is not featured.
            const QString ask = Json::reqString(example, "ask");
            const bool featured = Json::optBool(example, "featured").value_or(false);
            const std::optional<QStringList> platforms = Json::optStringList(example, "platforms");
            // A missing "platforms" means everywhere; an empty list names no platform and leaves
            // the example out.
            if (featured && (!platforms || platforms->contains(QStringLiteral("iphone"))))
                asks.append(ask);
        }
    } catch (const std::exception &error) {
        qCWarning(ORU_LOG_MAC("errand-feed"))
            << "an example of the catalogue does not decode:" << error.what() << "- the catalogue counts as empty";
        return {};
    }
    return asks;
}

QStringList featuredAsks()
{
    // Filled on the first call, and safely so from several threads. A failed read is kept too and
    // not tried again.
    static const QStringList asks = [] {
        QFile file(QString::fromLatin1(kResourcePath));
        if (!file.open(QIODevice::ReadOnly)) {
            qCInfo(ORU_LOG_MAC("errand-feed")) << "no example catalogue among the resources; the catalogue is empty";
            return QStringList();
        }
        return featuredAsksFrom(file.readAll());
    }();
    return asks;
}

} // namespace TaskExampleCatalog

void installTaskExampleCatalog()
{
    // Passes the function, not its result, so the catalogue is not read just to make this
    // argument.
    TryOneListModel::installExamples(&TaskExampleCatalog::featuredAsks);
}
