// The Privacy pane of the Settings window: its model wiring the report to the
// consent sheet, and the pane drawn offscreen: the sections in order with the
// report's texts, the row look and reading size, the consent button turning
// cloud AI off and the sheet allowing it again.
// The pictures are kept with the run's artifacts.
#include "oru/Chat/StoreContainer.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Interface/ChatWindow/CloudAIConsent.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitReaderType.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Interface/Kit/KitTypography.h"
#include "oru/Interface/Settings/PrivacyReportPaneModel.h"
#include "oru/Interface/Settings/SettingsRegistration.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/PrivacyReport.h"

#include "support/EventLoopHelpers.h"
#include "tests/Privacy/PrivacyReportTestData.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace PrivacyReportPaneTests {

namespace {

// Taken from the store's own constant, so the tests and the code under test always use the same
// entry of the defaults.
const QString kConsentKey = QString::fromLatin1(AIDataConsentStore::kDefaultsKey);

// Each test gets fresh in-memory defaults, a test appearance and a container of its own. The first
// two are installed process-wide by address, so they must be uninstalled before the fixture's
// members are destroyed; TearDown does that.
class PrivacyReportPaneTest : public ::testing::Test
{
protected:
    // Runs before each test body. If the container cannot be made, the assertion stops the test
    // before its body, but TearDown still runs and undoes the installs.
    void SetUp() override
    {
        // The installs come first so that whatever is built afterwards, in here or in the test
        // body, already finds the test's defaults and appearance.
        UserDefaults::install(&defaults);
        Appearance::install(&appearance);
        registerSettingsTypes();
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        ASSERT_TRUE(container);
    }
    // The order matters: first wait for the pool, then run the deferred deletes, then uninstall.
    // Uninstalling earlier would leave late work without the defaults and appearance it started
    // with.
    void TearDown() override
    {
        // Note counts run on the pool; none may outlive the test's defaults.
        EXPECT_TRUE(OruTest::spinUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
        // Objects still queued for deletion go now, while the test's appearance and defaults are
        // in place.
        kitRunDeferredDeletes();
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
    }

    void addConversation(bool saved, int messages)
    {
        PrivacyReportTestData::addConversation(*container, saved, messages);
    }

    // Memory with `notes` notes that may be read.
    static PrivacyReportMemory memoryWith(int notes, std::atomic<int> *calls = nullptr)
    {
        PrivacyReportMemory memory;
        // Reports the memory as unlocked, which makes the notes readable; only the count is left
        // for a test to choose.
        memory.isLocked = [] { return false; };
        // The bool argument is ignored, so the same number comes back however the count is asked
        // for. The counter is atomic because this function runs on a pool thread while the test
        // reads the value on its own, and it is held by address, so it belongs to the caller.
        memory.countNotes = [notes, calls](bool) {
            if (calls)
                ++*calls;
            return notes;
        };
        return memory;
    }

    // The pane gets its model as an initial property named "pane". The map holds only a pointer,
    // so the model must outlive the scene made from it.
    static QVariantMap paneProperties(PrivacyReportPaneModel &model)
    {
        return {{QStringLiteral("pane"), QVariant::fromValue<QObject *>(&model)}};
    }

    MemoryUserDefaults defaults;
    TestAppearance appearance;
    std::shared_ptr<ModelContainer> container;
};

// Every item under `root` (itself included) named `name`, top to bottom as drawn.
QList<QQuickItem *> itemsNamed(QQuickItem &root, const QString &name, bool visibleOnly = true)
{
    // The walk follows childItems(), the visual tree, so items placed by repeaters and layouts are
    // found wherever their QObject parent is. The lambda is kept in a std::function because it has
    // to call itself by name.
    QList<QQuickItem *> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        // isVisible() is the effective visibility: an item inside a hidden parent counts as hidden
        // too. A hidden item's children are still walked, which matters when visibleOnly is false.
        if (item->objectName() == name && (!visibleOnly || item->isVisible()))
            found.append(item);
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(&root);
    // Positions are mapped to the root before comparing, since y() alone is relative to each
    // item's own parent. The sort is stable, so items at the same height keep their tree order.
    std::stable_sort(found.begin(), found.end(), [&root](QQuickItem *a, QQuickItem *b) {
        return a->mapToItem(&root, QPointF()).y() < b->mapToItem(&root, QPointF()).y();
    });
    return found;
}

// An item without a "text" property yields an empty string instead of being skipped, so the list
// keeps its length and a comparison with the expected texts fails visibly.
QStringList textsOf(const QList<QQuickItem *> &items)
{
    QStringList texts;
    for (QQuickItem *item : items)
        texts.append(item->property("text").toString());
    return texts;
}

// What the report says, in the order the pane must draw it.
struct ExpectedTexts
{
    // titles, details and highlighted run in parallel: index i is the same row in all three.
    // Headers and buttons are lists of their own.
    QStringList headers, titles, details, buttons;
    QList<bool> highlighted;
};

// Flattens the report's nested maps into plain lists that can be compared with what was drawn. A
// missing key reads as an empty string or false.
ExpectedTexts expectedFrom(const PrivacyReportView &report)
{
    ExpectedTexts out;
    for (const QVariant &s : report.sections()) {
        const QVariantMap section = s.toMap();
        out.headers.append(section.value(QStringLiteral("title")).toString());
        for (const QVariant &r : section.value(QStringLiteral("rows")).toList()) {
            const QVariantMap row = r.toMap();
            // A button row has no title and detail pair on the pane, so it goes to its own list
            // and leaves the loop early. Adding it to titles as well would shift every later row
            // against its detail and highlight.
            if (row.value(QStringLiteral("kind")).toString() == QLatin1String("button")) {
                out.buttons.append(row.value(QStringLiteral("title")).toString());
                continue;
            }
            out.titles.append(row.value(QStringLiteral("title")).toString());
            out.details.append(row.value(QStringLiteral("detail")).toString());
            out.highlighted.append(row.value(QStringLiteral("highlighted")).toBool());
        }
    }
    return out;
}

void saveShot(const QImage &image, const QString &name)
{
    OruTest::saveRenderArtifact(image, QStringLiteral("Settings"), name);
}

// Every pane the module lists compiles against the types it binds to.
TEST_F(PrivacyReportPaneTest, EveryPaneOfTheModuleLoads)
{
    const QStringList names = settingsComponentNames();
    // Without this check an empty list of names would let the loop below pass without compiling
    // anything.
    EXPECT_TRUE(names.contains(QStringLiteral("PrivacyReportPane")));
    QQmlEngine engine;
    // The kit must be registered on the engine before a component is compiled, or the types the
    // panes import would not resolve.
    registerKitEngine(engine);
    for (const QString &name : names) {
        // The component is compiled but never created, so this catches unknown types and
        // properties and syntax errors, not bindings that fail while running.
        QQmlComponent component(&engine, settingsComponentUrl(name));
        EXPECT_FALSE(component.isError()) << name.toStdString() << ": " << component.errorString().toStdString();
    }
}

// ---------------------------------------------------------------- the model

TEST_F(PrivacyReportPaneTest, TheSheetsAnswerClosesItAndShowsInTheReport)
{
    // Defaults other than the standard ones: the sheet must write where the report reads.
    MemoryUserDefaults own;
    // Each row gives the stored text, the sheet's button as a member function pointer, and the
    // answer expected in the defaults. "Allowed" with a capital is not the exact stored form of
    // consent, so it has to lead to the sheet just as "unknown" and "declined" do.
    const struct
    {
        const char *stored;
        void (CloudAIConsent::*press)();
        AIDataConsent answer;
    } cases[] = {
        {"unknown", &CloudAIConsent::allow, AIDataConsent::allowed},
        {"declined", &CloudAIConsent::allow, AIDataConsent::allowed},
        {"unknown", &CloudAIConsent::notNow, AIDataConsent::declined},
        {"Allowed", &CloudAIConsent::notNow, AIDataConsent::declined},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        own.set(kConsentKey, QString::fromLatin1(c.stored));
        // A new model for each row reads the value just stored. The empty braces pass a memory
        // without functions, as notes play no part here.
        PrivacyReportPaneModel model(container, {}, &own);
        const QString before = model.report()->consentDetail();
        model.report()->consentButtonClicked();
        // The test stops here if the sheet is not up, because answering a closed sheet would prove
        // nothing.
        ASSERT_TRUE(model.report()->showConsent());
        // The sheet's model gives the stored text back unchanged: "Allowed" stays "Allowed"
        // although it does not count as consent.
        EXPECT_EQ(model.consent()->decision(), QString::fromLatin1(c.stored));

        (model.consent()->*c.press)();
        EXPECT_FALSE(model.report()->showConsent());
        // Checked in the raw defaults as well as through the report on the next line, so a model
        // that only remembered the answer without storing it would fail.
        EXPECT_EQ(own.stringValue(kConsentKey), AIDataConsentStore::toRaw(c.answer));
        EXPECT_EQ(model.report()->aiDataConsent(), AIDataConsentStore::toRaw(c.answer));
        EXPECT_FALSE(defaults.contains(kConsentKey)); // the standard defaults are left alone
        // Allowing flips the report's row; declining leaves it saying cloud AI is off.
        EXPECT_EQ(model.report()->consentDetail() != before, c.answer == AIDataConsent::allowed);
    }
}

// With no defaults passed, the report and the sheet must both fall back on the installed ones.
// Were they to read different stores, the click below would change one and leave the other at
// "allowed".
TEST_F(PrivacyReportPaneTest, WithoutOwnDefaultsBothUseTheStandardOnes)
{
    defaults.set(kConsentKey, QStringLiteral("allowed"));
    PrivacyReportPaneModel model(container);
    EXPECT_EQ(model.consent()->decision(), QStringLiteral("allowed"));
    // From "allowed" the button withdraws consent directly; the sheet opens only on the way back
    // to allowing.
    model.report()->consentButtonClicked();
    EXPECT_EQ(defaults.stringValue(kConsentKey), QStringLiteral("declined"));
    EXPECT_EQ(model.consent()->decision(), QStringLiteral("declined"));
    EXPECT_FALSE(model.report()->showConsent());
}

// ---------------------------------------------------------------- drawn

TEST_F(PrivacyReportPaneTest, DrawsTheReportsSectionsRowsAndButtonInOrder)
{
    // The rows vary what feeds the report: chats or no container at all, a note count or no memory
    // functions, and light or dark. An empty notes value means the memory is left out, which is
    // not the same as a count of zero.
    const struct
    {
        const char *name;
        const char *consent;
        bool withChats;
        std::optional<int> notes;
        bool dark;
    } cases[] = {
        {"privacy-report-allowed", "allowed", true, 3, false},
        {"privacy-report-declined", "declined", false, std::nullopt, false},
        {"privacy-report-allowed-dark", "allowed", true, 1, true},
    };
    bool chatsAdded = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share the fixture's container, so the chats go in only once. Adding them again
        // for the dark row would double the total from 7 to 14 messages.
        if (c.withChats && !chatsAdded) {
            addConversation(true, 4);
            addConversation(false, 2);
            addConversation(false, 1);
            chatsAdded = true;
        }
        // Set before the model and scene are made, so the colours are right from the first frame.
        appearance.setDark(c.dark);
        defaults.set(kConsentKey, QString::fromLatin1(c.consent));
        PrivacyReportPaneModel model(c.withChats ? container : nullptr, c.notes ? memoryWith(*c.notes) : PrivacyReportMemory{});
        PrivacyReportView &report = *model.report();
        if (c.notes) {
            // appear() starts the count, which finishes later on the pool. The test waits for it
            // before taking the expected texts; otherwise the number could arrive between that and
            // the drawing and the two would differ.
            report.appear();
            ASSERT_TRUE(OruTest::spinUntil([&] { return report.noteCount().has_value(); }));
        }
        if (c.withChats) {
            // The total covers the saved conversation with 4 messages and the unsaved ones with 2
            // and 1, so 7.
            EXPECT_EQ(report.messagesDetail(), QString::number(4 + 2 + 1));
        }
        const ExpectedTexts expected = expectedFrom(report);

        ExpectedTexts drawn;
        QList<QColor> titleColors, detailColors;
        // Stays at -1 if no row was drawn, which makes the gap check below fail instead of passing
        // by accident.
        qreal gapTitleToDetail = -1;
        QSizeF implicit;
        // The callback inspects the live items and copies out texts, colours and sizes. No item
        // pointer is kept, so the checks after the call do not depend on the scene still existing.
        const KitSnapshotResult shot = kitRenderQml(
            settingsComponentUrl(QStringLiteral("PrivacyReportPane")), paneProperties(model), QSize(560, 900),
            [&](QQuickItem &root) {
                implicit = QSizeF(root.implicitWidth(), root.implicitHeight());
                drawn.headers = textsOf(itemsNamed(root, QStringLiteral("sectionHeader")));
                const auto titles = itemsNamed(root, QStringLiteral("rowTitle"));
                const auto details = itemsNamed(root, QStringLiteral("rowDetail"));
                drawn.titles = textsOf(titles);
                drawn.details = textsOf(details);
                drawn.buttons = textsOf(itemsNamed(root, QStringLiteral("consentButton")));
                for (QQuickItem *t : titles)
                    titleColors.append(t->property("color").value<QColor>());
                for (QQuickItem *d : details)
                    detailColors.append(d->property("color").value<QColor>());
                // The distance runs from the bottom edge of the first title to the top of the
                // first detail, both in root coordinates. A title at y 40 with height 17 ends at
                // 57, so its detail must start at 59 to give 2.
                if (!titles.isEmpty() && !details.isEmpty())
                    gapTitleToDetail = details.first()->mapToItem(&root, QPointF()).y()
                                       - titles.first()->mapToItem(&root, QPointF(0, titles.first()->height())).y();
            });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        ASSERT_FALSE(shot.image.isNull());
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
        // Nothing is cut off: the picture is the whole form.
        EXPECT_EQ(shot.image.size(), implicit.toSize());

        EXPECT_EQ(drawn.headers, expected.headers);
        EXPECT_EQ(drawn.titles, expected.titles);
        EXPECT_EQ(drawn.details, expected.details);
        EXPECT_EQ(drawn.buttons, expected.buttons);
        // Comparing with a list of one also proves that exactly one button is drawn.
        EXPECT_EQ(drawn.buttons, QStringList{report.consentButtonTitle()});
        EXPECT_DOUBLE_EQ(gapTitleToDetail, 2.0);

        // Looked up for the row's own light or dark setting, so a pane that ignored the appearance
        // would fail on the dark row.
        const QColor ink = paletteColor(PaletteRole::ink, c.dark);
        const QColor accent = paletteColor(PaletteRole::accent, c.dark);
        const QColor secondary = paletteColor(PaletteRole::inkMuted, c.dark);
        // Both lists are indexed with the same i below, so their lengths must agree before the
        // loop starts.
        ASSERT_EQ(detailColors.size(), expected.highlighted.size());
        for (int i = 0; i < detailColors.size(); ++i) {
            SCOPED_TRACE(expected.titles.value(i).toStdString());
            EXPECT_EQ(titleColors.at(i), ink);
            EXPECT_EQ(detailColors.at(i), expected.highlighted.at(i) ? accent : secondary);
        }
        saveShot(shot.image, QString::fromLatin1(c.name));
    }
}

TEST_F(PrivacyReportPaneTest, RowsAreDrawnAtThePersonsReadingSize)
{
    PrivacyReportPaneModel model(container);
    // Covers the default size, the smallest one named here and an accessibility size, each with a
    // scene of its own so that no size carries over into the next.
    for (DynamicTypeSize size : {DynamicTypeSize::large, DynamicTypeSize::xSmall, DynamicTypeSize::accessibility2}) {
        SCOPED_TRACE(dynamicTypeSizeName(size).toStdString());
        QList<QFont> titleFonts, detailFonts;
        const KitSnapshotResult shot = kitRenderQml(
            settingsComponentUrl(QStringLiteral("PrivacyReportPane")), paneProperties(model), QSize(560, 900),
            [&](QQuickItem &root) {
                // The true argument creates the attached object if the root has none yet. It is
                // the object the pane's texts take their size from, so setting it here reaches
                // every row.
                auto *attached = qobject_cast<ReaderTypeAttached *>(qmlAttachedPropertiesObject<ReaderType>(&root, true));
                // Inside the callback a failed assertion leaves only the callback. The font lists
                // then stay empty and the count check after the render stops the test.
                ASSERT_NE(attached, nullptr);
                attached->setPersonSize(int(size));
                for (QQuickItem *t : itemsNamed(root, QStringLiteral("rowTitle")))
                    titleFonts.append(t->property("font").value<QFont>());
                for (QQuickItem *d : itemsNamed(root, QStringLiteral("rowDetail")))
                    detailFonts.append(d->property("font").value<QFont>());
            });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        // The size is set after the last frame, so only the person's default
        // size is what the picture shows.
        if (size == DynamicTypeSize::large)
            saveShot(shot.image, QStringLiteral("privacy-report-pane"));
        // The expected fonts are built from the base sizes 14 and 12 times the scale. At a scale
        // of 1.5, for example, the title would be 21 and the detail 18.
        const double scale = dynamicTypeScale(size);
        const QFont title = kitBrandFont(14 * scale, KitWeight::semibold).toFont();
        const QFont detail = kitBrandFont(12 * scale, KitWeight::regular).toFont();
        // Comparing the count with the report's rows keeps the font loops from passing over an
        // empty list.
        ASSERT_EQ(titleFonts.size(), expectedFrom(*model.report()).titles.size());
        ASSERT_EQ(detailFonts.size(), titleFonts.size());
        for (const QFont &f : titleFonts) {
            EXPECT_EQ(f, title) << f.toString().toStdString() << " != " << title.toString().toStdString();
        }
        for (const QFont &f : detailFonts) {
            EXPECT_EQ(f, detail) << f.toString().toStdString() << " != " << detail.toString().toStdString();
        }
    }
}

TEST_F(PrivacyReportPaneTest, CountsTheNotesWhenItComesOnScreen)
{
    std::atomic<int> calls = 0;
    PrivacyReportPaneModel model(container, memoryWith(7, &calls));
    // Building the model alone must not count the notes; there is no number until the pane is
    // shown.
    ASSERT_FALSE(model.report()->noteCount().has_value());
    // No appear() is called here, unlike in the drawing test: showing the pane has to start the
    // count by itself.
    const KitSnapshotResult shot =
        kitRenderQml(settingsComponentUrl(QStringLiteral("PrivacyReportPane")), paneProperties(model));
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    saveShot(shot.image, QStringLiteral("privacy-report-pane-counting"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.report()->noteCount().has_value(); }));
    EXPECT_EQ(model.report()->noteCount(), 7);
    // One showing means one count. Repainting when the number arrives must not start another.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(model.report()->memoryDetail(), PrivacyReportView::memoryDetailFor(7, true));
}

// In a window shorter than the form, the form scrolls and the consent sheet
// still fits inside the pane with its two choices in reach.
TEST_F(PrivacyReportPaneTest, AShortWindowScrollsTheFormAndKeepsTheSheetInside)
{
    PrivacyReportPaneModel model(container);
    // Nothing is stored for consent here, so the first press opens the sheet instead of turning
    // anything off.
    model.report()->consentButtonClicked();
    ASSERT_TRUE(model.report()->showConsent());
    const struct
    {
        int width, height;
    } cases[] = {{560, 480}, {480, 360}, {700, 760}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        QVariantMap properties = paneProperties(model);
        // The size is given to the pane as its own properties and the render gets an empty QSize,
        // so the pane is smaller than its form instead of growing to fit it.
        properties.insert(QStringLiteral("width"), c.width);
        properties.insert(QStringLiteral("height"), c.height);
        bool scrolls = false;
        QRectF sheetBox;
        const KitSnapshotResult shot = kitRenderQml(
            settingsComponentUrl(QStringLiteral("PrivacyReportPane")), properties, QSize(), [&](QQuickItem &root) {
                auto *scroll = root.findChild<QQuickItem *>(QStringLiteral("privacyScroll"));
                // The form scrolls when its content is taller than the area showing it. This must
                // hold even at a height of 760, the tallest case.
                scrolls = scroll && scroll->property("contentHeight").toReal() > scroll->height();
                // The sheet's card: the largest drawn child of the sheet layer.
                auto *layer = root.findChild<QQuickItem *>(QStringLiteral("consentSheet"));
                // Returning early leaves the box empty, and the assertion after the render reports
                // the missing sheet.
                if (!layer || !layer->isVisible())
                    return;
                for (QQuickItem *child : layer->childItems()) {
                    const QRectF box = child->mapRectToItem(&root, child->boundingRect());
                    // A child as large as the root covers the whole pane and is passed over; of
                    // the rest, the last one visited gives the box. At 480 by 360, a child of
                    // exactly that size is skipped.
                    if (box.size() != root.size())
                        sheetBox = box;
                }
            });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_EQ(shot.image.size(), QSize(c.width, c.height));
        EXPECT_TRUE(scrolls);
        ASSERT_FALSE(sheetBox.isEmpty());
        EXPECT_TRUE(QRectF(0, 0, c.width, c.height).contains(sheetBox));
        if (c.height == 360)
            saveShot(shot.image, QStringLiteral("privacy-report-consent-sheet-short"));
    }
}

// The button as a person uses it: off at once, then back on through the sheet.
TEST_F(PrivacyReportPaneTest, TheButtonTurnsCloudAIOffAndTheSheetAllowsItAgain)
{
    defaults.set(kConsentKey, QStringLiteral("allowed"));
    PrivacyReportPaneModel model(container);
    PrivacyReportView &report = *model.report();
    // Both texts are taken while consent is given, so the end of the test can check that the pane
    // came back to exactly the same state.
    const QString allowedDetail = report.consentDetail();
    const QString turnOffTitle = report.consentButtonTitle();

    // Declared before the window, so it runs after the window's destructor, when the scene has
    // already been torn down.
    const auto releaseScene = qScopeGuard([] { kitRunDeferredDeletes(); });
    QQuickView window;
    registerKitEngine(*window.engine());
    // Initial properties only take effect if they are set before setSource(), which creates the
    // root object.
    window.setInitialProperties(paneProperties(model));
    window.setSource(settingsComponentUrl(QStringLiteral("PrivacyReportPane")));
    ASSERT_EQ(window.status(), QQuickView::Ready) << window.errors().value(0).toString().toStdString();
    QQuickItem &root = *window.rootObject();
    // At its implicit size the whole form is in view, so the button can be clicked without
    // scrolling first.
    window.resize(int(root.implicitWidth()), int(root.implicitHeight()));
    window.show();
    window.requestActivate();
    // Key events need an active window, not merely a visible one; the Return press further down
    // depends on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // The row and the button as drawn now.
    auto showsDetail = [&](const QString &detail) {
        return textsOf(itemsNamed(root, QStringLiteral("rowDetail"))).contains(detail);
    };
    // Looked up anew on each call, because a change in the report may replace the row's items and
    // leave an old pointer dangling. Gives null when no button is visible.
    auto button = [&]() -> QQuickItem * { return itemsNamed(root, QStringLiteral("consentButton")).value(0); };
    auto click = [&](QQuickItem *item) {
        // The centre is mapped to the scene, whose coordinates are those the window expects for a
        // mouse click.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    };
    auto sheetShown = [&] {
        auto *sheet = root.findChild<QQuickItem *>(QStringLiteral("consentSheet"));
        return sheet && sheet->isVisible();
    };

    ASSERT_NE(button(), nullptr);
    EXPECT_EQ(button()->property("text").toString(), turnOffTitle);
    EXPECT_TRUE(showsDetail(allowedDetail));

    // Off at once, with no question asked.
    click(button());
    EXPECT_EQ(defaults.stringValue(kConsentKey), QStringLiteral("declined"));
    EXPECT_FALSE(sheetShown());
    ASSERT_NE(button(), nullptr);
    const QString reviewTitle = button()->property("text").toString();
    EXPECT_NE(reviewTitle, turnOffTitle);
    EXPECT_EQ(reviewTitle, report.consentButtonTitle());
    EXPECT_FALSE(showsDetail(allowedDetail));
    EXPECT_TRUE(showsDetail(report.consentDetail()));

    // The second press asks; the sheet's Return allows and closes it.
    click(button());
    // Opening the sheet stores nothing; "declined" stays until the person answers.
    EXPECT_EQ(defaults.stringValue(kConsentKey), QStringLiteral("declined"));
    ASSERT_TRUE(sheetShown());
    saveShot(window.grabWindow(), QStringLiteral("privacy-report-consent-sheet"));
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(defaults.stringValue(kConsentKey), QStringLiteral("allowed"));
    EXPECT_FALSE(sheetShown());
    EXPECT_FALSE(report.showConsent());
    EXPECT_TRUE(showsDetail(allowedDetail));
    ASSERT_NE(button(), nullptr);
    EXPECT_EQ(button()->property("text").toString(), turnOffTitle);

    // Drops the root object while the model and window still exist, then draws one more frame so
    // the scene graph can let go of the old nodes before the window is hidden.
    window.setSource(QUrl());
    window.grabWindow();
    window.hide();
}

} // namespace

}  // namespace PrivacyReportPaneTests
