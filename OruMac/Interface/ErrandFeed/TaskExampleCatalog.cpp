#include "OruMac/Interface/ErrandFeed/TaskExampleCatalog.h"

#include "OruMac/Interface/Answer/TryOneList.h"
#include "OruMac/Platform/Json.h"
#include "OruMac/Platform/Log.h"

#include <QFile>

#include <exception>

namespace TaskExampleCatalog {

QStringList featuredAsksFrom(const QByteArray &catalogue)
{
    const std::optional<Json::Value> value = Json::tryParse(catalogue);
    if (!value || !value->is_array())
        return {};
    QStringList asks;
    try {
        for (const Json::Value &example : *value) {
            const QString ask = Json::reqString(example, "ask");
            const bool featured = Json::optBool(example, "featured").value_or(false);
            const std::optional<QStringList> platforms = Json::optStringList(example, "platforms");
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
    TryOneListModel::installExamples(&TaskExampleCatalog::featuredAsks);
}
