#pragma once
// Where the render tests keep what they drew, so a person can look at the
// screens after a run. One setting for every area: ORU_TEST_ARTIFACTS names a
// folder (scripts/test points it at build/test/tests/artifacts); each picture
// goes to <folder>/<area>/<name>.png. Unset, nothing is written.
#include <QDir>
#include <QImage>
#include <QSaveFile>
#include <QString>

#include <gtest/gtest.h>

namespace OruTest {

// Keeps only [A-Za-z0-9_.-] so a name can neither climb out of the folder
// ("..", "/") nor make a file the shell trips over; a name that is nothing but
// dots (or nothing at all) becomes "_".
inline QString artifactFileName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                          u == u'_' || u == u'.' || u == u'-';
        out.append(keep ? c : QChar(u'_'));
    }
    if (out.isEmpty() || out.count(QLatin1Char('.')) == out.size())
        out = QStringLiteral("_");
    return out;
}

// The folder pictures go to, or empty when none was asked for.
inline QString artifactsFolder()
{
    return qEnvironmentVariable("ORU_TEST_ARTIFACTS");
}

// Saves `image` as <ORU_TEST_ARTIFACTS>/<area>/<name>.png and returns the
// path; returns an empty string (and writes nothing) when the setting is
// unset. A picture that was asked for but could not be written fails the
// running test: a run that claims to keep its screens must keep them. The
// file is replaced whole, so a reader never sees half a picture.
inline QString saveRenderArtifact(const QImage &image, const QString &area, const QString &name)
{
    const QString root = artifactsFolder();
    if (root.isEmpty())
        return {};
    if (image.isNull()) {
        ADD_FAILURE() << "no picture to keep for " << area.toStdString() << "/" << name.toStdString();
        return {};
    }
    const QString folder = QDir(root).filePath(artifactFileName(area));
    if (!QDir().mkpath(folder)) {
        ADD_FAILURE() << "cannot make the artifacts folder " << folder.toStdString();
        return {};
    }
    const QString path = QDir(folder).filePath(artifactFileName(name) + QStringLiteral(".png"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        ADD_FAILURE() << "cannot write " << path.toStdString() << ": " << file.errorString().toStdString();
        return {};
    }
    return path;
}

} // namespace OruTest
