// The program's engine picks, for every QML and script file in the
// program's resources, the file its own file selector picks (styled files in
// "+" folders included), and leaves every other address to that selector.
#include "oru/App/QrcFileSelection.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlFileSelector>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace QrcFileSelectionTests {

namespace {

using DataType = QQmlAbstractUrlInterceptor::DataType;

// Two engines set up alike, one with the shortcut.
struct Engines
{
    QQmlApplicationEngine plain;
    QQmlApplicationEngine quick;
    QList<QQmlFileSelector *> selectors;

    Engines()
    {
        // Each engine's file selector, made now, picks the style's files.
        for (QQmlApplicationEngine *engine : {&plain, &quick}) {
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            QQmlFileSelector *selector = QQmlFileSelector::get(engine);
            QT_WARNING_POP
            if (selector)
                selector->setExtraSelectors({QStringLiteral("Fusion")});
            selectors << selector;
        }
        QrcFileSelection::install(quick);
    }
};

// Counts what it is asked, and hands the address on unchanged.
struct CountingInterceptor : QQmlAbstractUrlInterceptor
{
    int asked = 0;
    QUrl intercept(const QUrl &url, DataType) override
    {
        ++asked;
        return url;
    }
};

} // namespace

TEST(QrcFileSelection, PicksWhatTheFileSelectorPicksForEveryResourceFile)
{
    Engines engines;
    ASSERT_FALSE(engines.selectors.contains(nullptr));
    // Reading the dialogs' module registers its resources, whose styled
    // files sit in "+" folders.
    QQmlComponent dialogs(&engines.plain);
    dialogs.setData("import QtQml\nimport QtQuick.Dialogs.quickimpl\nQtObject {}\n", QUrl());
    std::unique_ptr<QObject> made(dialogs.create());
    ASSERT_TRUE(made) << qPrintable(dialogs.errorString());
    // Loading through the engine with the shortcut adds no second selector.
    engines.quick.loadData("import QtQml\nimport QtQuick.Dialogs.quickimpl\nQtObject {}\n");
    ASSERT_EQ(engines.quick.rootObjects().size(), 1);
    EXPECT_EQ(engines.quick.urlInterceptors().size(), 1);

    QList<QUrl> files;
    for (QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".qml")) || path.endsWith(QLatin1String(".js"))
            || path.endsWith(QLatin1String(".mjs")) || path.endsWith(QLatin1String("/qmldir")))
            files << QUrl(QStringLiteral("qrc") + path);
    }
    ASSERT_GT(files.size(), 100);

    int selected = 0;
    for (const QUrl &file : files) {
        for (const DataType type : {DataType::QmlFile, DataType::JavaScriptFile, DataType::QmldirFile}) {
            const QUrl expected = engines.plain.interceptUrl(file, type);
            EXPECT_EQ(engines.quick.interceptUrl(file, type), expected) << qPrintable(file.toString()) << " as " << type;
            if (expected != file)
                ++selected;
        }
    }
    // The table holds files the selector does change.
    EXPECT_GT(selected, 0);
}

TEST(QrcFileSelection, LeavesAddressesOutsideTheResourcesToTheSelector)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("+Fusion")));
    for (const char *name : {"/Plain.qml", "/+Fusion/Plain.qml"}) {
        QFile file(folder.path() + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("import QtQml\nQtObject {}\n");
    }
    Engines engines;
    const QUrl plain = QUrl::fromLocalFile(folder.path() + QStringLiteral("/Plain.qml"));
    const QUrl styled = QUrl::fromLocalFile(folder.path() + QStringLiteral("/+Fusion/Plain.qml"));
    EXPECT_EQ(engines.plain.interceptUrl(plain, DataType::QmlFile), styled);
    EXPECT_EQ(engines.quick.interceptUrl(plain, DataType::QmlFile), styled);
}

// Whether a resource folder holds a "+" folder, found from its entries'
// names, is what a directory listing says, for every folder of the
// program's resources (the dialogs' module, with its styled folders, read
// first); a file or a folder that does not exist holds none.
TEST(QrcFileSelection, FindsTheFoldersThatHoldStyledFoldersAsTheirListingDoes)
{
    QQmlEngine engine;
    QQmlComponent dialogs(&engine);
    dialogs.setData("import QtQml\nimport QtQuick.Dialogs.quickimpl\nQtObject {}\n", QUrl());
    std::unique_ptr<QObject> made(dialogs.create());
    ASSERT_TRUE(made) << qPrintable(dialogs.errorString());
    QrcFileSelection *selection = QrcFileSelection::install(engine);

    QStringList folders{QStringLiteral(":/")};
    for (QDirIterator it(QStringLiteral(":/"), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();)
        folders << it.next();
    ASSERT_GT(folders.size(), 50);
    int selecting = 0;
    for (const QString &folder : folders) {
        const bool listed =
            !QDir(folder).entryList({QStringLiteral("+*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
        EXPECT_EQ(selection->folderSelects(folder), listed) << qPrintable(folder);
        selecting += listed ? 1 : 0;
    }
    EXPECT_GT(selecting, 0) << "no folder of the table holds a styled folder";
    EXPECT_FALSE(selection->folderSelects(QStringLiteral(":/no/such/folder")));
    QDirIterator files(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(files.hasNext());
    const QString file = files.next();
    EXPECT_FALSE(selection->folderSelects(file)) << qPrintable(file);
}

TEST(QrcFileSelection, AsksTheEnginesInterceptorsInTheirOrderWhereTheyCouldChangeSomething)
{
    QQmlEngine engine;
    CountingInterceptor first;
    CountingInterceptor second;
    engine.addUrlInterceptor(&first);
    engine.addUrlInterceptor(&second);
    QrcFileSelection::install(engine);
    ASSERT_EQ(engine.urlInterceptors().size(), 1);

    struct Case
    {
        QUrl url;
        DataType type;
        int asked;
    };
    const Case cases[] = {
        {QUrl(QStringLiteral("file:///tmp/a.qml")), DataType::QmlFile, 1},
        {QUrl(QStringLiteral("image://kit/star")), DataType::UrlString, 1},
        {QUrl(QStringLiteral("https://example.org/a.qml")), DataType::QmlFile, 1},
        // A resource folder that does not exist has no "+" folder.
        {QUrl(QStringLiteral("qrc:/no/such/folder/a.qml")), DataType::QmlFile, 0},
        {QUrl(QStringLiteral("qrc:/no/such/folder/a.js")), DataType::JavaScriptFile, 0},
        // A qmldir file goes to the engine's interceptors, its folder unread.
        {QUrl(QStringLiteral("qrc:/no/such/folder/qmldir")), DataType::QmldirFile, 1},
        {QUrl(QStringLiteral("file:///tmp/qmldir")), DataType::QmldirFile, 1},
    };
    int expected = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(engine.interceptUrl(c.url, c.type), c.url) << qPrintable(c.url.toString());
        expected += c.asked;
        EXPECT_EQ(first.asked, expected) << qPrintable(c.url.toString());
        EXPECT_EQ(second.asked, expected) << qPrintable(c.url.toString());
    }
}

} // namespace QrcFileSelectionTests
