#pragma once
// Which QML files the engines' type loaders read, from their own log.
#include "support/CategoryLog.h"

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
    QmlFilesRead() : m_log("qt.qml.import", [this](const QString &message) { take(message); }) {}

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
    void take(const QString &message)
    {
        // Each file read adds its imports first of all.
        static const QRegularExpression read(QStringLiteral("^addLibraryImport: (\\S+\\.qml) "));
        if (const QRegularExpressionMatch match = read.match(message); match.hasMatch()) {
            QMutexLocker lock(&m_mutex);
            if (!m_files.contains(match.captured(1)))
                m_files.append(match.captured(1));
        }
        // A module imported the first time has its qmldir read.
        static const QRegularExpression module(QStringLiteral("^importExtension: \\S+ loaded \"([^\"]+/qmldir)\""));
        if (const QRegularExpressionMatch match = module.match(message); match.hasMatch()) {
            QMutexLocker lock(&m_mutex);
            if (!m_moduleFiles.contains(match.captured(1)))
                m_moduleFiles.append(match.captured(1));
        }
    }

    mutable QMutex m_mutex;
    QStringList m_files;
    QStringList m_moduleFiles;
    // Last: it hands messages over until it is gone, and the lists are then still there.
    CategoryLog m_log;
};

} // namespace OruTest
