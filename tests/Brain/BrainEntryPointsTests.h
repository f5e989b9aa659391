#pragma once
// A fixture for the brain's entry points on real folders: the application's
// folders in a temporary home, settings in memory, and every registry,
// watcher and index forgotten after each test.
#include "OruMac/Brain/BrainDatabase.h"
#include "OruMac/Brain/BrainEntryPoints.h"
#include "OruMac/Brain/BrainLiveRefresh.h"
#include "OruMac/Brain/BrainQueues.h"
#include "OruMac/Brain/BrainRemoval.h"
#include "OruMac/Brain/BrainStatusRegistry.h"
#include "OruMac/Brain/BrainWatching.h"
#include "OruMac/Platform/Bookmark.h"
#include "OruMac/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

class BrainEntryPointsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        UserDefaults::install(&m_defaults);
    }

    void TearDown() override
    {
        BrainWatching::installFactory({});
        OruTest::run(BrainRemoval::removeAll());
        UserDefaults::install(nullptr);
    }

    QString folder(const QString &name)
    {
        const QString path = m_home.root() + QStringLiteral("/folders/") + name;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    static BrainConnection connectionTo(const QString &path, const QString &name)
    {
        const std::optional<Bookmark> bookmark = Bookmark::make(path);
        EXPECT_TRUE(bookmark.has_value());
        return BrainConnection(name, bookmark ? bookmark->serialize() : QByteArray());
    }

    // Runs work on the brain queue after everything queued before it.
    template<class F>
    static auto onBrainQueue(F work)
    {
        return BrainQueues::brain().submit(std::move(work)).get();
    }
    static void drainBrainQueue()
    {
        onBrainQueue([] {});
    }

    static std::optional<BrainIndexStatus> liveStatus(const QString &key)
    {
        return BrainStatusRegistry::shared().status(key);
    }

    static QStringList storedPaths(const QString &key)
    {
        const std::unique_ptr<BrainDatabase> database = BrainDatabase::open(BrainLiveRefresh::indexDirectory(key));
        QStringList paths = database->storedDocuments().keys();
        paths.sort();
        return paths;
    }

    TempHome m_home;
    MemoryUserDefaults m_defaults;
};
