#pragma once
// What the errand seams' scene tests share: the light or dark appearance, a
// folder for the small QML scenes they draw, finding drawn items through the
// item tree (popups included) and keeping the pictures with the run's
// artifacts.
#include "oru/Interface/Errand/ErrandRegistration.h"
#include "oru/Platform/Appearance.h"

#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class ErrandSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Appearance::install(&appearance);
        registerErrandTypes();
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override
    {
        kitRunDeferredDeletes();
        Appearance::install(nullptr);
    }

    // Writes a scene file into the test's folder and gives its address.
    QUrl scene(const QString &name, const QByteArray &text)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            ADD_FAILURE() << "could not write " << path.toStdString();
        return QUrl::fromLocalFile(path);
    }

    static void keep(const QImage &image, const QString &name, bool dark)
    {
        OruTest::saveRenderArtifact(image, QStringLiteral("Errand"),
                                    name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    }

    TestAppearance appearance;
    QTemporaryDir folder;
};

// How many drawn items under `item` (itself included) carry `name`.
inline int visibleItemsNamed(QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible())
        return 0;
    int found = item->objectName() == name ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        found += visibleItemsNamed(child, name);
    return found;
}
