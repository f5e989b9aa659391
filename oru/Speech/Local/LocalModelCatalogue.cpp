/*
 * Answers which speech models can be installed, from one of three lists. A list set by install()
 * comes first, then the file named by the environment variable, then the built-in entry. entries()
 * makes that choice on each call, and standard() and forFile() read through it. An empty list is
 * passed over at each step, so there is always a first entry.
 */
#include "oru/Speech/Local/LocalModelCatalogue.h"

#include "oru/Platform/Json.h"
#include "oru/Platform/Log.h"

#include <QFile>
#include <QRegularExpression>

namespace LocalModelCatalogue {
namespace {

QList<LocalModelEntry> builtIn()
{
    LocalModelEntry small;
    small.name = QStringLiteral("Whisper Small");
    small.fileName = QStringLiteral("ggml-small.bin");
    small.url = QUrl(QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin"));
    small.size = 487601967;
    small.sha256 = QStringLiteral("1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b");
    small.sizeText = QStringLiteral("about 500 MB");
    return {small};
}

std::optional<QList<LocalModelEntry>> &installed()
{
    static std::optional<QList<LocalModelEntry>> list;
    return list;
}

// The initialiser runs once, at the first call that needs it, so a later change of the variable or
// the file has no effect.
const QList<LocalModelEntry> &configured()
{
    static const QList<LocalModelEntry> list = [] {
        const QByteArray path = qgetenv(kOverrideVariable);
        if (!path.isEmpty()) {
            QFile file(QString::fromLocal8Bit(path));
            if (file.open(QIODevice::ReadOnly)) {
                // Reads at most 1 << 20 = 1048576 bytes; a longer document is cut there and
                // normally fails to parse. An empty list counts as unreadable, which keeps front()
                // in standard() valid.
                if (std::optional<QList<LocalModelEntry>> read = parse(file.read(1 << 20)); read && !read->isEmpty())
                    return *read;
            }
            qCWarning(ORU_LOG_APP("speech")) << "the speech model catalogue named by" << kOverrideVariable
                                             << "does not read - the built-in one is used";
        }
        return builtIn();
    }();
    return list;
}

const QList<LocalModelEntry> &entries()
{
    if (const std::optional<QList<LocalModelEntry>> &replaced = installed(); replaced && !replaced->isEmpty())
        return *replaced;
    return configured();
}

} // namespace

// The reference points into the current list, so one taken from an installed list must not be kept
// across another install().
const LocalModelEntry &standard()
{
    return entries().front();
}

std::optional<LocalModelEntry> forFile(const QString &fileName)
{
    for (const LocalModelEntry &entry : entries()) {
        if (entry.fileName == fileName)
            return entry;
    }
    return std::nullopt;
}

// Passing nullopt or an empty list makes entries() fall back to configured().
void install(std::optional<QList<LocalModelEntry>> entries)
{
    installed() = std::move(entries);
}

// All or nothing: one bad entry rejects the whole document. An empty "models" array still gives an
// empty list, not nullopt.
std::optional<QList<LocalModelEntry>> parse(const QByteArray &json)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9._-]+$"));
    try {
        const Json::Value root = Json::parse(json);
        QList<LocalModelEntry> list;
        for (const Json::Value &item : root.at("models")) {
            LocalModelEntry entry;
            entry.name = QString::fromStdString(item.at("name").get<std::string>());
            entry.fileName = QString::fromStdString(item.at("file").get<std::string>());
            entry.url = QUrl(QString::fromStdString(item.at("url").get<std::string>()));
            entry.size = item.at("size").get<qint64>();
            entry.sha256 = QString::fromStdString(item.at("sha256").get<std::string>());
            // The only optional key; at() throws for any other that is missing, which ends in the
            // catch below.
            entry.sizeText = QString::fromStdString(item.value("sizeText", std::string("")));
            // A file name never reaches outside the model folder.
            if (!plainName.match(entry.fileName).hasMatch() || entry.fileName.startsWith(QLatin1Char('.'))
                || !hex.match(entry.sha256).hasMatch() || entry.size <= 0 || !entry.url.isValid()
                || (entry.url.scheme() != QLatin1String("https") && entry.url.scheme() != QLatin1String("http")))
                return std::nullopt;
            list.append(entry);
        }
        return list;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace LocalModelCatalogue
