#pragma once
// Which QML files the engines' type loaders read, from their own log.
#include <QLoggingCategory>
#include <QMessageLogContext>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace OruTest {

// The QML files the engines' type loaders read while this lives, from the
// loaders' own log (written on their threads too). Their log lines go no
// further; every other message reaches the handler installed before.
class QmlFilesRead
{
public:
    QmlFilesRead()
    {
        current() = this;
        QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.import.debug=true"));
        m_previous = qInstallMessageHandler(&QmlFilesRead::route);
    }
    ~QmlFilesRead()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        current() = nullptr;
    }
    QmlFilesRead(const QmlFilesRead &) = delete;
    QmlFilesRead &operator=(const QmlFilesRead &) = delete;

    QStringList files() const
    {
        QMutexLocker lock(&m_mutex);
        return m_files;
    }
    // The modules' qmldir files the loaders read while this lives, in order.
    QStringList moduleFiles() const
    {
        QMutexLocker lock(&m_mutex);
        return m_moduleFiles;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_files.clear();
        m_moduleFiles.clear();
    }

private:
    static QmlFilesRead *&current()
    {
        static QmlFilesRead *recorder = nullptr;
        return recorder;
    }
    static void route(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QmlFilesRead *self = current();
        if (self && context.category && qstrcmp(context.category, "qt.qml.import") == 0) {
            // Each file read adds its imports first of all.
            static const QRegularExpression read(QStringLiteral("^addLibraryImport: (\\S+\\.qml) "));
            if (const QRegularExpressionMatch match = read.match(message); match.hasMatch()) {
                QMutexLocker lock(&self->m_mutex);
                if (!self->m_files.contains(match.captured(1)))
                    self->m_files.append(match.captured(1));
            }
            // A module imported the first time has its qmldir read.
            static const QRegularExpression module(QStringLiteral("^importExtension: \\S+ loaded \"([^\"]+/qmldir)\""));
            if (const QRegularExpressionMatch match = module.match(message); match.hasMatch()) {
                QMutexLocker lock(&self->m_mutex);
                if (!self->m_moduleFiles.contains(match.captured(1)))
                    self->m_moduleFiles.append(match.captured(1));
            }
            return;
        }
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }

    mutable QMutex m_mutex;
    QStringList m_files;
    QStringList m_moduleFiles;
    QtMessageHandler m_previous = nullptr;
};

} // namespace OruTest
