/*
 * Hands out logging categories from one process-wide table and turns private values into short
 * digests. A lookup builds the dotted name, then finds or creates its entry under the registry's
 * mutex. Entries are never removed, so returned references stay valid.
 */
#include "oru/Platform/Log.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <map>
#include <memory>
#include <mutex>

namespace {

struct NamedCategory
{
    // Members initialise in declaration order, so name must stay declared before category.
    explicit NamedCategory(QByteArray n) : name(std::move(n)), category(name.constData(), QtInfoMsg) {}
    const QByteArray name; // outlives `category`, which keeps a pointer to it
    QLoggingCategory category;
};

struct Registry
{
    std::mutex mutex;
    std::map<QByteArray, std::unique_ptr<NamedCategory>> categories;
};

Registry &registry()
{
    // Never destroyed: loggers may be used by code running at exit.
    static Registry *instance = new Registry;
    return *instance;
}

} // namespace

namespace Log {

const QLoggingCategory &category(const char *subsystem, const char *category)
{
    QByteArray name(subsystem ? subsystem : kAppSubsystem);
    // A null or empty category leaves the bare subsystem name, without a dot.
    if (category && *category)
        name += '.' + QByteArray(category);
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // A new name gets a null pointer here, filled before the lock is released.
    auto &slot = r.categories[name];
    if (!slot)
        slot = std::make_unique<NamedCategory>(name);
    return slot->category;
}

QString masked(const QString &privateValue)
{
    const QByteArray digest = QCryptographicHash::hash(privateValue.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("<private:%1>").arg(QString::fromLatin1(digest.left(4).toHex()));
}

QString secret()
{
    return QStringLiteral("<redacted>");
}

} // namespace Log

const QLoggingCategory &oruLog(const char *subsystem, const char *category)
{
    return Log::category(subsystem, category);
}
