#pragma once
// A temporary folder that the document tests write their files into, and
// the committed fixtures they read.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The path of a committed fixture: they sit in fixtures/ next to this header.
// The build may name the source relative to the build folder, one above the
// folder of the test binary.
inline QString documentFixture(const QString &name)
{
    QString source = QString::fromUtf8(__FILE__);
    if (QFileInfo(source).isRelative()) {
        QDir buildDir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).dir();
        buildDir.cdUp();
        source = buildDir.filePath(source);
    }
    return QFileInfo(source).dir().filePath(QStringLiteral("fixtures/") + name);
}

class DocumentTestFolder : public ::testing::Test
{
protected:
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
};
