// The skills views drawn offscreen, one picture per state the person meets:
// the section (explanation, featured skills under "Start here" and "More
// skills", a skill switched off, one missing a key, one still downloading,
// the limit notice and Memory off), the section once explained and empty,
// a skill's sheet with its keys, files and body, the sheet behind Memory's
// lock, and the keys editor with a failure. The pictures go to
// $ORU_MEMORY_SNAPSHOT_DIR (or a folder in the temporary folder).
#include "MemorySkillsTestsFixture.h"

#include "OruMac/Interface/Kit/KitPalette.h"
#include "OruMac/Interface/Memory/MemorySkillsHost.h"
#include "OruMac/Interface/Memory/MemorySkillsSection.h"
#include "OruMac/Interface/Memory/MemorySkillsSheet.h"
#include "OruMac/Interface/Memory/MemoryViewsRegistration.h"
#include "OruMac/Memory/MemorySwitch.h"
#include "OruMac/Platform/Appearance.h"
#include "support/Interface/Kit/KitSnapshot.h"

#include <QQuickItem>

namespace {

using namespace SkillsTesting;

class MemorySkillsRender : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        registerMemoryViewsTypes();
        Appearance::install(&appearance);
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        Appearance::install(nullptr);
        StoreFixture::TearDown();
    }

    static QString pictureFolder()
    {
        QString folder = qEnvironmentVariable("ORU_MEMORY_SNAPSHOT_DIR");
        if (folder.isEmpty())
            folder = QDir::temp().filePath(QStringLiteral("oru-memory-skills"));
        QDir().mkpath(folder);
        return folder;
    }

    // `component` of the module inside a canvas-coloured holder `width` wide.
    KitSnapshotResult draw(const QString &name, const QString &component, const QString &property, QObject *model,
                           int width, std::optional<int> height = std::nullopt, bool dark = false)
    {
        appearance.setDark(dark);
        const QString path = dir.filePath(name + QStringLiteral(".qml"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        const QString heightText = height ? QString::number(*height) : QStringLiteral("view.implicitHeight + 32");
        file.write(QStringLiteral("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory\n"
                                  "Rectangle {\n  id: holder\n  required property QtObject model\n"
                                  "  color: KitPalette.canvas\n  width: %1\n  height: %2\n"
                                  "  %3 { id: view; x: 16; y: 16; width: holder.width - 32;%5 %4: holder.model }\n}\n")
                       .arg(width)
                       .arg(heightText, component, property,
                            height ? QStringLiteral(" height: holder.height - 32;") : QString())
                       .toUtf8());
        file.close();
        KitSnapshotResult shot = kitRenderQml(QUrl::fromLocalFile(path),
                                              {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model)}});
        EXPECT_TRUE(shot.errors.isEmpty()) << name.toStdString() << ": " << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12)) << name.toStdString();
        if (!shot.image.isNull())
            shot.image.save(pictureFolder() + QStringLiteral("/skills-") + name + QStringLiteral(".png"));
        return shot;
    }

    std::unique_ptr<MemorySkillsModel> listedModel()
    {
        Skill memos = skill(QStringLiteral("memos"), QStringLiteral("Memos"),
                            QStringLiteral("Keeps short notes in your Memos server and finds them again."),
                            QStringLiteral("Save a memo: buy stamps"), {QStringLiteral("MEMOS_TOKEN")});
        Skill github = skill(QStringLiteral("github"), QStringLiteral("GitHub"),
                             QStringLiteral("Reads issues and pull requests, and drafts replies for you to send."),
                             QStringLiteral("What changed in my open pull requests?"));
        Skill notion = skill(QStringLiteral("notion"), QStringLiteral("Notion"),
                             QStringLiteral("Searches your Notion pages and databases."));
        Skill weather = skill(QStringLiteral("weather"), QStringLiteral("Weather"), {}, std::nullopt);
        weather.downloaded = false;
        SkillShelf listed = shelf({memos, github, notion, weather});
        listed.truncated = true;
        fake.list = [listed](int) { return listed; };
        fake.missingSecrets = {QStringLiteral("memos")};
        setDisabled({QStringLiteral("notion")});
        auto model = makeModel({QStringLiteral("memos"), QStringLiteral("github")});
        model->tryAsk = [](const QString &) {};
        OruTest::run(model->reload());
        return model;
    }

    QTemporaryDir dir;
    TestAppearance appearance;
};

TEST_F(MemorySkillsRender, TheSectionWithFeaturedSkillsAndItsNotices)
{
    auto model = listedModel();
    settings.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), false);
    MemorySkillsSectionModel section(model.get(), &settings);
    const KitSnapshotResult light = draw(QStringLiteral("section"), QStringLiteral("MemorySkillsSection"),
                                         QStringLiteral("section"), &section, 380);
    EXPECT_GT(light.image.height(), 500);
    EXPECT_TRUE(kitImageShowsColor(light.image, paletteColor(PaletteRole::alert, false), 40)) << "Needs setup";
    const KitSnapshotResult dark = draw(QStringLiteral("section-dark"), QStringLiteral("MemorySkillsSection"),
                                        QStringLiteral("section"), &section, 380, std::nullopt, true);
    EXPECT_NE(light.image, dark.image);
}

TEST_F(MemorySkillsRender, TheSectionExplainedAndEmpty)
{
    auto model = makeModel();
    settings.set(MemorySkillsSectionModel::kExplainedKey, true);
    MemorySkillsSectionModel section(model.get(), &settings);
    draw(QStringLiteral("section-empty"), QStringLiteral("MemorySkillsSection"), QStringLiteral("section"), &section, 380);
}

TEST_F(MemorySkillsRender, TheHostAsksBeforeADeletion)
{
    auto model = listedModel();
    settings.set(MemorySkillsSectionModel::kExplainedKey, true);
    MemorySkillsSectionModel section(model.get(), &settings);
    MemorySkillsHostModel host(model.get(), &lock, &settings);
    model->askDelete(model->skills().at(1));
    ASSERT_TRUE(host.confirming());
    const QString path = dir.filePath(QStringLiteral("HostHolder.qml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory\n"
               "Rectangle {\n  id: holder\n  required property MemorySkillsHostModel host\n"
               "  required property MemorySkillsSectionModel section\n"
               "  color: KitPalette.canvas\n  width: 420\n  height: 620\n"
               "  MemorySkillsHost {\n    anchors.fill: parent\n    host: holder.host\n"
               "    MemorySkillsSection { x: 16; y: 16; width: holder.width - 32; section: holder.section }\n  }\n}\n");
    file.close();
    const KitSnapshotResult shot =
        kitRenderQml(QUrl::fromLocalFile(path), {{QStringLiteral("host"), QVariant::fromValue<QObject *>(&host)},
                                                 {QStringLiteral("section"), QVariant::fromValue<QObject *>(&section)}});
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
    shot.image.save(pictureFolder() + QStringLiteral("/skills-host-confirmation.png"));
    EXPECT_TRUE(host.confirming()) << "drawing the question does not answer it";
}

class MemorySkillsSheetRender : public MemorySkillsRender
{
protected:
    std::unique_ptr<MemorySkillsSheetModel> loadedSheet(bool locked)
    {
        if (!locked)
            settings.set(MemoryLock::kLockSettingKey, false);
        keyring.stored[QStringLiteral("cloudflare-dns")] = {QStringLiteral("CF_API_TOKEN")};
        const Skill listed = skill(QStringLiteral("cloudflare-dns"), QStringLiteral("Cloudflare DNS"),
                                   QStringLiteral("Lists and changes the DNS records of your zones."), std::nullopt,
                                   {QStringLiteral("CF_API_TOKEN"), QStringLiteral("CF_ZONE_ID"), QStringLiteral("PATH")});
        MemorySkillsSheetModel::Reads reads;
        reads.skillText = [](const QString &, CancelToken) {
            return QStringLiteral("---\nname: Cloudflare DNS\ndescription: Lists and changes the DNS records of your "
                                  "zones.\nversion: 1.2.0\nsecrets: CF_API_TOKEN, CF_ZONE_ID, PATH\n---\n"
                                  "## When to use\n\nWhen the person asks about a domain's **DNS records**.\n\n"
                                  "## Steps\n\n1. List the zone's records with `curl`.\n2. Show the change before "
                                  "making it.\n");
        };
        reads.files = [](const QString &, CancelToken) {
            SkillLibrary::Walk walk;
            walk.files = {{QStringLiteral("SKILL.md"), 300}, {QStringLiteral("scripts/records.sh"), 120}};
            walk.loading = true;
            return walk;
        };
        auto sheet = std::make_unique<MemorySkillsSheetModel>(listed, &store, [] {}, &lock, &settings, reads);
        sheet->keysOperations = keyring.operations();
        OruTest::run(sheet->load());
        if (sheet->keys())
            OruTest::run(sheet->keys()->refresh());
        return sheet;
    }
    FakeKeyring keyring;
};

TEST_F(MemorySkillsSheetRender, TheSheetWithKeysBodyAndFiles)
{
    auto sheet = loadedSheet(false);
    ASSERT_NE(sheet->keys(), nullptr);
    const KitSnapshotResult shot = kitRenderQml(memoryViewsComponentUrl(QStringLiteral("SkillSheet")),
                                                {{QStringLiteral("sheet"), QVariant::fromValue<QObject *>(sheet.get())},
                                                 {QStringLiteral("height"), 830}});
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
    shot.image.save(pictureFolder() + QStringLiteral("/skills-sheet.png"));
}

TEST_F(MemorySkillsSheetRender, TheSheetBehindMemorysLock)
{
    auto sheet = loadedSheet(true);
    ASSERT_TRUE(sheet->locked());
    const KitSnapshotResult shot = kitRenderQml(memoryViewsComponentUrl(QStringLiteral("SkillSheet")),
                                                {{QStringLiteral("sheet"), QVariant::fromValue<QObject *>(sheet.get())}},
                                                QSize(560, 480));
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 4));
    shot.image.save(pictureFolder() + QStringLiteral("/skills-sheet-locked.png"));
}

TEST_F(MemorySkillsSheetRender, TheKeysEditorWithAFailure)
{
    auto sheet = loadedSheet(false);
    SkillSecretsModel *keys = sheet->keys();
    ASSERT_NE(keys, nullptr);
    keyring.saveFails = true;
    keys->setDraft(QStringLiteral("CF_ZONE_ID"), QStringLiteral("zone"));
    EXPECT_FALSE(OruTest::run(keys->saveRow(QStringLiteral("CF_ZONE_ID"))));
    draw(QStringLiteral("keys"), QStringLiteral("SkillSecretsSection"), QStringLiteral("secrets"), keys, 520);
}

} // namespace
