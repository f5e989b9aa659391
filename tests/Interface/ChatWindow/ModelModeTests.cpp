// The model mode menu: how the stored setting reads (anything unknown is
// auto), what the label and items show, and a choice reaching every window.
#include "oru/Interface/ChatWindow/Composer/ChatComposer.h"
#include "oru/Interface/ChatWindow/Composer/ModelModeMenuModel.h"
#include "ComposerTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ModelModeTests {

namespace {

using namespace ComposerTest;

// Drives the model mode menu from both ends of the setting stored under key. In one direction a
// test writes or removes the setting, then reads the menu's raw value, title, symbol, tint and
// items, expecting the new answer with no refresh in between. In the other, choose() writes the
// setting back, and the menu of a second chat and currentOruModelMode() must both follow.
// checkedItems() ties the items to the current mode: its list has to hold exactly that one raw
// value.
class ModelModeTest : public Fixture
{
protected:
    ModelModeMenuModel &menu() { return *view->composer()->modelMode(); }
    const QString key = QString::fromLatin1(kOruModelModeKey);

    // The raw value of the item that carries the check mark (several would be a fault).
    QStringList checkedItems()
    {
        QStringList out;
        for (const QVariant &v : menu().items()) {
            const QVariantMap item = v.toMap();
            if (item.value(QStringLiteral("checked")).toBool()) {
                out.append(item.value(QStringLiteral("raw")).toString());
                EXPECT_EQ(item.value(QStringLiteral("symbol")).toString(), QStringLiteral("checkmark"));
            }
        }
        return out;
    }
};

TEST_F(ModelModeTest, StoredValuesReadAsTheirModeAndEverythingElseAsAuto)
{
    struct Case
    {
        std::optional<DefaultsValue> stored;
        QString mode, title, symbol, tint;
    };
    // Only the exact lower-case words count: "MAX" is not folded to "max", and an unknown word or
    // the number 3 gives the same row as no setting at all. The tint is inkMuted for auto and
    // accent for the two modes picked by name.
    const std::vector<Case> cases = {
        {std::nullopt, "auto", "Auto", "wand.and.stars", "inkMuted"},
        {DefaultsValue("fast"), "fast", "Fast", "hare", "accent"},
        {DefaultsValue("auto"), "auto", "Auto", "wand.and.stars", "inkMuted"},
        {DefaultsValue("max"), "max", "Max", "sparkles", "accent"},
        {DefaultsValue("MAX"), "auto", "Auto", "wand.and.stars", "inkMuted"},
        {DefaultsValue("turbo"), "auto", "Auto", "wand.and.stars", "inkMuted"},
        {DefaultsValue(""), "auto", "Auto", "wand.and.stars", "inkMuted"},
        {DefaultsValue(3), "auto", "Auto", "wand.and.stars", "inkMuted"},
    };
    for (const Case &c : cases) {
        // Names the stored value in a failure message; value_or covers a value that toString() has
        // no text for.
        SCOPED_TRACE(c.stored ? c.stored->toString().value_or(QStringLiteral("<not text>")).toStdString() : "<none>");
        if (c.stored)
            defaults.set(key, *c.stored);
        else
            defaults.remove(key);
        EXPECT_EQ(menu().currentRaw(), c.mode);
        EXPECT_EQ(menu().title(), c.title);
        EXPECT_EQ(menu().symbol(), c.symbol);
        EXPECT_EQ(menu().tint(), c.tint);
        // Comparing the whole list also catches a second check mark, or none.
        EXPECT_EQ(checkedItems(), QStringList{c.mode});
    }
}

TEST_F(ModelModeTest, ItemsListEveryModeInOrderWithItsOwnSymbolUnlessChosen)
{
    defaults.remove(key);
    const QVariantList items = menu().items();
    ASSERT_EQ(items.size(), 3);
    const QStringList titles{QStringLiteral("Fast"), QStringLiteral("Auto"), QStringLiteral("Max")};
    // With nothing stored, auto is the chosen mode, so its item shows checkmark where
    // wand.and.stars would stand; the other two keep their own symbols.
    const QStringList symbols{QStringLiteral("hare"), QStringLiteral("checkmark"), QStringLiteral("sparkles")};
    const QStringList helps{QStringLiteral("Quickest answers on the everyday model."),
                            QStringLiteral("Oru picks the right model for each question."),
                            QStringLiteral("The strongest model for every answer. Costs more.")};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap item = items.at(i).toMap();
        EXPECT_EQ(item.value(QStringLiteral("title")).toString(), titles.at(i));
        EXPECT_EQ(item.value(QStringLiteral("symbol")).toString(), symbols.at(i));
        EXPECT_EQ(item.value(QStringLiteral("help")).toString(), helps.at(i));
    }
    EXPECT_EQ(menu().accessibilityLabel(), QStringLiteral("Model mode"));
}

TEST_F(ModelModeTest, ChoosingStoresTheModeAndEveryWindowFollows)
{
    ChatViewModel other(conversation, context());
    ModelModeMenuModel &otherMenu = *other.composer()->modelMode();
    // The spy has to be in place before the choice, or the signal that menu().choose() causes in
    // the other window would be missed.
    QSignalSpy otherChanged(&otherMenu, &ModelModeMenuModel::changed);

    menu().choose(QStringLiteral("max"));
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("max"));
    EXPECT_EQ(menu().title(), QStringLiteral("Max"));
    EXPECT_EQ(menu().symbol(), QStringLiteral("sparkles"));
    EXPECT_EQ(menu().tint(), QStringLiteral("accent"));
    EXPECT_EQ(menu().help(), QStringLiteral("The strongest model for every answer. Costs more."));
    EXPECT_EQ(checkedItems(), QStringList{QStringLiteral("max")});
    EXPECT_GE(otherChanged.count(), 1);
    EXPECT_EQ(otherMenu.title(), QStringLiteral("Max"));
    EXPECT_EQ(currentOruModelMode(), OruModelMode::Max) << "the next request carries it";

    // "Fast" is the title, not the raw value "fast", so the choice is ignored and the max stored
    // above stays.
    menu().choose(QStringLiteral("Fast"));
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("max")) << "only the three values are written";
    menu().choose(QStringLiteral("fast"));
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("fast"));
}

} // namespace

}  // namespace ModelModeTests
