// The person's text size reaching reading text inside controls that cap
// theirs: the two rules, and how the marks are inherited down a QML item tree.
#include "oru/Interface/Kit/KitReaderType.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "tests/Interface/ChatWindow/PictureTestData.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ReaderTextTests {

namespace {

using S = DynamicTypeSize;

// Checks how a person's text size is capped for controls and given back to reading text, first on
// plain values, then through marks on QML items, and last in a drawn picture. The cap limits the
// size to xxxLarge and records the size it was given; reading text takes the recorded size when
// there is one. The tree tests load QML through one engine and read the sizes from properties on
// the root item, then change a size or a parent and read them again.
TEST(ReaderTypeRules, TheCapRecordsTheFullSizeAndReadingTextTakesItBack)
{
    // The first case is the one the cap changes: accessibility3 becomes xxxLarge for the control
    // and returns to accessibility3 for reading. The others are at or below the cap, so all three
    // sizes agree.
    const struct
    {
        S person;
        S control;
        S reading;
    } cases[] = {
        {S::accessibility3, S::xxxLarge, S::accessibility3},
        {S::large, S::large, S::large},
        {S::xxxLarge, S::xxxLarge, S::xxxLarge},
        {S::xSmall, S::xSmall, S::xSmall},
    };
    for (const auto &c : cases) {
        const TypeEnvironment inControl = chromeTypeCap(TypeEnvironment{c.person, std::nullopt});
        EXPECT_EQ(inControl.size, c.control) << dynamicTypeSizeName(c.person).toStdString();
        EXPECT_EQ(readingType(inControl).size, c.reading) << dynamicTypeSizeName(c.person).toStdString();
    }
}

TEST(ReaderTypeRules, ReadingTextOutsideAnyCapFollowsTheSizeAround)
{
    // With no size recorded there is nothing to take back, even at accessibility5. The whole
    // environment is compared, so the record must stay empty too.
    for (S size : {S::small, S::large, S::accessibility5}) {
        const TypeEnvironment around{size, std::nullopt};
        EXPECT_EQ(readingType(around), around);
    }
}

TEST(ReaderTypeRules, ACapInsideACapRecordsTheCappedSize)
{
    // The outer cap turns accessibility2 into xxxLarge and records accessibility2. The inner one
    // is given xxxLarge and records that instead, so reading text inside two caps no longer
    // reaches the person's full size.
    const TypeEnvironment outer = chromeTypeCap(TypeEnvironment{S::accessibility2, std::nullopt});
    const TypeEnvironment inner = chromeTypeCap(outer);
    EXPECT_EQ(inner.readerTypeSize, S::xxxLarge);
    EXPECT_EQ(readingType(inner).size, S::xxxLarge);
}

TEST(ReaderTypeRules, ScalesGrowWithTheSize)
{
    EXPECT_DOUBLE_EQ(dynamicTypeScale(S::large), 1.0);
    // Compares each size with the one before it by number, so the enum's values must run without
    // gaps from smallest to largest. Two neighbours with equal scales fail as well.
    for (int s = 1; s <= int(S::accessibility5); ++s)
        EXPECT_GT(dynamicTypeScale(S(s)), dynamicTypeScale(S(s - 1)));
}

class ReaderTypeTree : public ::testing::Test
{
protected:
    // Registration comes before any load, since the QML in these tests imports the kit's module
    // from this engine.
    void SetUp() override { registerKitEngine(engine); }
    // The caller owns the returned root. It is null when the QML fails to load or its root is not
    // an item; the failure is reported here with the component's errors, and each test must still
    // stop on null itself.
    std::unique_ptr<QQuickItem> load(const QByteArray &qml)
    {
        QQmlComponent component(&engine);
        // The URL only serves as the base address and the name in error messages; the QML comes
        // from the bytes.
        component.setData(qml, QUrl::fromLocalFile(QStringLiteral("/ReaderTypeTree.qml")));
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
        EXPECT_TRUE(root) << component.errorString().toStdString();
        return root;
    }
    // A property name the root lacks gives an invalid variant and so reads as 0, not as an error.
    static int intOf(QQuickItem &root, const char *name) { return root.property(name).toInt(); }
    QQmlEngine engine;
};

TEST_F(ReaderTypeTree, MarksAreInheritedDownTheItemTree)
{
    // Ids are not reachable from C++, so each size is bound to a property of the root. The label
    // sits under an unmarked item inside the cap, which shows that a mark passes through items
    // that have none.
    auto root = load(R"(
import QtQuick
import Oru.Interface.Kit
Item {
    id: window
    ReaderType.personSize: ReaderType.Accessibility3
    property int outside: ReaderType.readerSize
    property int controlText: label.ReaderType.size
    property int readingText: reading.ReaderType.size
    property int loneReading: lone.ReaderType.size
    property int nestedReading: nestedText.ReaderType.size
    Item {
        ReaderType.chromeCap: true
        Item { Text { id: label } }
        Text { id: reading; ReaderType.reading: true }
        Item {
            ReaderType.chromeCap: true
            Text { id: nestedText; ReaderType.reading: true }
        }
    }
    Text { id: lone; ReaderType.reading: true }
}
)");
    ASSERT_TRUE(root);
    // Outside any cap no size is recorded, which the attached property gives as -1.
    EXPECT_EQ(intOf(*root, "outside"), -1);
    EXPECT_EQ(intOf(*root, "controlText"), int(S::xxxLarge));
    EXPECT_EQ(intOf(*root, "readingText"), int(S::accessibility3));
    EXPECT_EQ(intOf(*root, "loneReading"), int(S::accessibility3));
    // Two caps deep, the recorded size is the capped one, matching the rule checked on plain
    // values above.
    EXPECT_EQ(intOf(*root, "nestedReading"), int(S::xxxLarge));

    // Passing false fetches the attached object the QML already made and never creates one, so
    // null here would mean the mark was not attached to the root.
    auto *attached = qobject_cast<ReaderTypeAttached *>(qmlAttachedPropertiesObject<ReaderType>(root.get(), false));
    ASSERT_NE(attached, nullptr);
    // The root's properties are bindings, so a new size has to travel down the tree and update
    // them with no reload. Large is below the cap, so control and reading text now agree.
    attached->setPersonSize(int(S::large));
    EXPECT_EQ(intOf(*root, "controlText"), int(S::large));
    EXPECT_EQ(intOf(*root, "readingText"), int(S::large));
}

TEST_F(ReaderTypeTree, AnItemMovedUnderACapTakesTheCappedSize)
{
    auto root = load(R"(
import QtQuick
import Oru.Interface.Kit
Item {
    ReaderType.personSize: ReaderType.Accessibility1
    property alias capped: cap
    property int moving: mover.ReaderType.size
    Item { id: cap; ReaderType.chromeCap: true }
    Text { id: mover; objectName: "mover" }
}
)");
    ASSERT_TRUE(root);
    EXPECT_EQ(intOf(*root, "moving"), int(S::accessibility1));
    auto *mover = root->findChild<QQuickItem *>(QStringLiteral("mover"));
    auto *cap = root->property("capped").value<QQuickItem *>();
    ASSERT_TRUE(mover && cap);
    // This changes only the visual parent; the QObject parent, and with it the ownership, stays as
    // it was. The size must therefore follow the item tree and be worked out again on the move.
    mover->setParentItem(cap);
    EXPECT_EQ(intOf(*root, "moving"), int(S::xxxLarge));
}

} // namespace

namespace {

// A control (capped) holding reading text, at three of the person's sizes.
TEST(ReaderTypeRender, ReadingTextInsideACappedControlKeepsTheFullSize)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.path() + QStringLiteral("/ReaderSizes.qml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each sample sets its own person size, and its row caps it. In the last one the control's
    // label shows the number for xxxLarge, while the reading text beside it shows the number for
    // accessibility3.
    file.write(R"(
import QtQuick
import Oru.Interface.Kit
Rectangle {
    width: 720
    height: column.implicitHeight + 24
    color: KitPalette.canvas
    Column {
        id: column
        x: 12; y: 12
        spacing: 10
        Repeater {
            model: [ReaderType.Large, ReaderType.XXXLarge, ReaderType.Accessibility3]
            delegate: Rectangle {
                id: sample
                required property int modelData
                ReaderType.personSize: modelData
                width: 696
                height: row.implicitHeight + 16
                radius: 10
                color: KitPalette.surface
                border.color: KitPalette.line
                Row {
                    id: row
                    x: 8; y: 8
                    spacing: 12
                    ReaderType.chromeCap: true
                    Text {
                        text: "Control " + row.ReaderType.size
                        font: KitType.brand(13 * row.ReaderType.scale, KitType.Semibold)
                        color: KitPalette.inkMuted
                    }
                    Text {
                        ReaderType.reading: true
                        text: "Reading text " + ReaderType.size
                        font: KitType.brand(15 * ReaderType.scale, KitType.Regular)
                        color: KitPalette.ink
                    }
                }
            }
        }
    }
}
)");
    // Closing writes out what is still buffered; the renderer opens the file by its path and could
    // otherwise read it incomplete.
    file.close();
    const auto shot = kitRenderQml(QUrl::fromLocalFile(path), {}, QSize(720, 400));
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    ASSERT_FALSE(shot.image.isNull());
    EXPECT_TRUE(kitImageLooksDrawn(shot.image));
    PictureTestData::saveRender(shot.image, QStringLiteral("reader-text-sizes"));
    // The largest sample's reading text is drawn at accessibility 3, far taller than at large.
    EXPECT_GT(shot.image.height(), 150);
}

} // namespace

}  // namespace ReaderTextTests
