#include "oru/App/QrcFileSelection.h"

#include <QDir>
#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQmlFileSelector>
#include <QUrl>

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
    const bool selects =
        !QDir(folder).entryList({QStringLiteral("+*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
    QMutexLocker locker(&m_lock);
    m_selects.insert(folder, selects);
    return selects;
}

QUrl QrcFileSelection::intercept(const QUrl &url, DataType type)
{
    if (url.scheme() == QLatin1String("qrc")) {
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
