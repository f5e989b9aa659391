#pragma once
// What the step views' render tests share: the light or dark appearance,
// a frozen kit clock, finding items by name and keeping the pictures with
// the run's artifacts.
#include "oru/Interface/Errand/ErrandRegistration.h"
#include "oru/Platform/Appearance.h"

#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <functional>

namespace ErrandStepRender {

class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Appearance::install(&appearance);
        registerErrandTypes();
    }
    void TearDown() override
    {
        kitRunDeferredDeletes();
        Appearance::install(nullptr);
    }
    TestAppearance appearance;
};

inline QList<QQuickItem *> visibleNamed(QQuickItem &root, const QString &name)
{
    QList<QQuickItem *> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible())
            return;
        if (item->objectName() == name)
            found.append(item);
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(&root);
    return found;
}

inline QString textOf(QQuickItem &root, const QString &name)
{
    const auto items = visibleNamed(root, name);
    return items.isEmpty() ? QString() : items.first()->property("text").toString();
}

inline void keep(const QImage &image, const QString &name)
{
    OruTest::saveRenderArtifact(image, QStringLiteral("Errand"), name);
}

} // namespace ErrandStepRender
