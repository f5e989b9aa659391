/*
 * Prepares an isolated home and settings for each test and offers helpers to build linked folders
 * and look at the result. A test writes files, turns the folder into a BrainConnection, calls an
 * entry point, and then drains the brain queue before it reads the live status or the stored
 * paths. Without the drain it could read a state from before the queued work.
 */
#pragma once
// A fixture for the brain's entry points on real folders: the application's
// folders in a temporary home, settings in memory, and every registry,
// watcher and index forgotten after each test.
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Brain/BrainLiveRefresh.h"
#include "oru/Brain/BrainQueues.h"
#include "oru/Brain/BrainRemoval.h"
#include "oru/Brain/BrainStatusRegistry.h"
#include "oru/Brain/BrainWatching.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/UserDefaults.h"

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
        // The order matters: the test's factory goes first because it may point into the test
        // object, the indexes are removed while the settings still exist, and the settings are
        // uninstalled last, before m_defaults is destroyed.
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
        // A failed bookmark is reported above, and the empty bytes avoid reading an empty
        // optional.
        return BrainConnection(name, bookmark ? bookmark->serialize() : QByteArray());
    }

    // Runs work on the brain queue after everything queued before it.
    template<class F>
    static auto onBrainQueue(F work)
    {
        // Blocks until the work is done, so it must not be called from a job on the brain queue
        // itself.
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
        // Sorted so tests can compare with a literal list.
        paths.sort();
        return paths;
    }

    TempHome m_home;
    MemoryUserDefaults m_defaults;
};
