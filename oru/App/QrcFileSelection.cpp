#include "oru/App/QrcFileSelection.h"

#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQmlFileSelector>
#include <QResource>
#include <QUrl>

#include <algorithm>

namespace {

// A resource folder's own entries, read from the resource trees at once. A
// directory listing (QDir) looks each entry up again, in every tree the
// program registered, to tell folders from files: for a folder of thirty
// files, thirty searches of every tree, where the names alone answer.
class ResourceFolder : public QResource
{
public:
    explicit ResourceFolder(const QString &path)
        : QResource(path)
    {
    }
    // Whether the folder holds a folder whose name starts with "+"; only a
    // "+" entry is looked up again, to see that it is a folder.
    bool holdsSelectorFolder() const
    {
        if (!isValid() || !isDir())
            return false;
        const QStringList names = children();
        return std::any_of(names.begin(), names.end(), [this](const QString &name) {
            return name.startsWith(QLatin1Char('+')) && ResourceFolder(fileName() + QLatin1Char('/') + name).isDir();
        });
    }
};

} // namespace

QrcFileSelection::QrcFileSelection(QList<QQmlAbstractUrlInterceptor *> wrapped, QObject *parent)
    : QObject(parent)
    , m_wrapped(std::move(wrapped))
{
}

QrcFileSelection *QrcFileSelection::install(QQmlEngine &engine)
{
    // An application engine makes its file selector when first asked for it
    // (or when it first loads); it is made now, so that it is the one taken
    // over.
    if (qobject_cast<QQmlApplicationEngine *>(&engine)) {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QQmlFileSelector::get(&engine);
        QT_WARNING_POP
    }
    const QList<QQmlAbstractUrlInterceptor *> wrapped = engine.urlInterceptors();
    for (QQmlAbstractUrlInterceptor *interceptor : wrapped)
        engine.removeUrlInterceptor(interceptor);
    auto *selection = new QrcFileSelection(wrapped, &engine);
    engine.addUrlInterceptor(selection);
    return selection;
}

bool QrcFileSelection::folderSelects(const QString &folder)
{
    {
        QMutexLocker locker(&m_lock);
        const auto known = m_selects.constFind(folder);
        if (known != m_selects.constEnd())
            return *known;
    }
    const bool selects = ResourceFolder(folder).holdsSelectorFolder();
    QMutexLocker locker(&m_lock);
    m_selects.insert(folder, selects);
    return selects;
}

QUrl QrcFileSelection::intercept(const QUrl &url, DataType type)
{
    // A qmldir file is one the file selector leaves as it is, wherever it
    // lies: its folder is not looked up (the engine asks for the qmldir of
    // every module in every place a module may lie, most of them nowhere).
    if (type != QmldirFile && url.scheme() == QLatin1String("qrc")) {
        const QString path = url.path();
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0 && !folderSelects(QLatin1Char(':') + path.left(slash)))
            return url;
    }
    QUrl result = url;
    for (QQmlAbstractUrlInterceptor *interceptor : m_wrapped)
        result = interceptor->intercept(result, type);
    return result;
}
