// The shortcut value: its defaults, how it is stored and read back, how a
// pressed key becomes one, and how it is shown.
#include "oru/Dictation/DictationShortcut.h"
#include "oru/Dictation/DictationVocabulary.h"
#include "oru/Platform/UserDefaults.h"

#include <gtest/gtest.h>

namespace DictationShortcutTests {

using S = DictationShortcut;

// Works on a store with nothing in it. load with just the store reads the dictation shortcut;
// given speakKeys and speakDefault, the same function reads the speaking one, so the two need
// separate keys and separate fallbacks. Sticky counts as on until something is stored.
TEST(DictationShortcut, NothingStoredGivesCtrlAltDForDictationAndCtrlAltSForSpeaking)
{
    MemoryUserDefaults defaults;
    EXPECT_EQ(S::load(defaults).displayText(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(S::load(defaults, S::speakKeys(), S::speakDefault()).displayText(), QStringLiteral("Ctrl+Alt+S"));
    EXPECT_TRUE(S::loadSticky(defaults));
}

TEST(DictationShortcut, StoredValuesAreReadWithTheirRules)
{
    struct Case
    {
        const char *name;
        // Stored numbers are signed 64-bit here, wider than the shortcut's own fields, so the rows
        // can hold a negative mask and a code that does not fit.
        qint64 code;
        qint64 modifiers;
        // nullopt means the label is never written; an empty string is written and read back as
        // empty. The two reach load by different ways.
        std::optional<QString> label;
        S expected;
    };
    // A mask of -1 has its Control and Alt bits set, so a plain bit test would accept it; it has
    // to be refused as negative first. 70000 becomes 65535, and with no label stored the name is
    // made from the clamped number. kAlt | 0x10000 keeps just kAlt. A bad mask discards the stored
    // key as well, because the whole default comes back.
    const Case cases[] = {
        {"without Control or Alt the default is used", 0x6b, qint64(S::kSuper | S::kShift), std::nullopt,
         S::dictationDefault()},
        {"a negative mask is no mask", 0x6b, -1, std::nullopt, S::dictationDefault()},
        {"a code past 16 bits is clamped", 70000, qint64(S::kControl), std::nullopt,
         S{65535, S::kControl, QStringLiteral("Key 65535")}},
        {"an empty label is looked up", 0x20, qint64(S::kControl | S::kAlt), QString(),
         S{0x20, S::kControl | S::kAlt, QStringLiteral("Space")}},
        {"lock bits are dropped", 0x6b, qint64(S::kAlt | 0x10000), QStringLiteral("K"),
         S{0x6b, S::kAlt, QStringLiteral("K")}},
    };
    for (const Case &c : cases) {
        MemoryUserDefaults defaults;
        defaults.set(QStringLiteral("oru-dictation-keycode"), c.code);
        defaults.set(QStringLiteral("oru-dictation-modifiers"), c.modifiers);
        if (c.label)
            defaults.set(QStringLiteral("oru-dictation-key-label"), *c.label);
        EXPECT_EQ(S::load(defaults), c.expected) << c.name;
    }
}

TEST(DictationShortcut, ASavedShortcutReadsBackAndStickyFollowsItsKey)
{
    MemoryUserDefaults defaults;
    const S shortcut{0xffc2, S::kControl | S::kShift, QStringLiteral("F5")};
    shortcut.save(defaults);
    // Compares the whole value, so code, modifiers and label must all survive the round trip.
    EXPECT_EQ(S::load(defaults), shortcut);
    EXPECT_EQ(shortcut.displayText(), QStringLiteral("Ctrl+Shift+F5"));
    defaults.set(QStringLiteral("oru-dictation-sticky"), false);
    EXPECT_FALSE(S::loadSticky(defaults));
}

TEST(DictationShortcut, APressedKeyBecomesAShortcutOrIsRefusedInWords)
{
    struct Case
    {
        std::uint32_t keySym;
        std::uint64_t flags;
        const char *typed;
        // A row sets either display or error, and the loop picks its branch by display; error is
        // dereferenced unchecked when display is empty.
        std::optional<QString> display; // none: refused
        std::optional<S::ValidationError> error;
    };
    // The k row has no typed text and still shows K, so the name can come from the key symbol.
    // Return arrives as a control character but is shown by name. Super alone is not enough of a
    // modifier, and Tab is refused even with Control and Alt. 0x01000439 is the X11 form for a
    // Unicode character, 0x01000000 plus U+0439.
    const Case cases[] = {
        {'k', S::kControl | S::kAlt | S::kShift, "", QStringLiteral("Ctrl+Alt+Shift+K"), std::nullopt},
        {'1', S::kAlt, "1", QStringLiteral("Alt+1"), std::nullopt},
        {0xff0d, S::kControl | S::kAlt, "\r", QStringLiteral("Ctrl+Alt+Return"), std::nullopt},
        {0xffc9, S::kControl, "", QStringLiteral("Ctrl+F12"), std::nullopt},
        {'d', 0, "d", std::nullopt, S::ValidationError::needsSafeModifier},
        {'d', S::kSuper, "d", std::nullopt, S::ValidationError::needsSafeModifier},
        {0xff09, S::kControl | S::kAlt, "\t", std::nullopt, S::ValidationError::unsupportedKey},
        {0x01000439, S::kControl, "й", std::nullopt, S::ValidationError::unsupportedKey},
    };
    for (const Case &c : cases) {
        const auto made = S::fromKeyPress(c.keySym, c.flags, QString::fromUtf8(c.typed));
        if (c.display) {
            // The ASSERT has to come first: std::get throws when the variant holds the other
            // alternative.
            ASSERT_TRUE(std::holds_alternative<S>(made)) << c.display->toStdString();
            EXPECT_EQ(std::get<S>(made).displayText(), *c.display);
        } else {
            ASSERT_TRUE(std::holds_alternative<S::ValidationError>(made)) << c.keySym;
            EXPECT_EQ(std::get<S::ValidationError>(made), *c.error);
        }
    }
    EXPECT_EQ(S::message(S::ValidationError::needsSafeModifier),
              QStringLiteral("Include Control or Alt so ordinary typing never starts dictation."));
}

TEST(DictationRoute, OnlyTheExactRawTextsAreRoutesAndAStoredOneIsLocalOnlyWhenExactlyLocal)
{
    EXPECT_EQ(DictationRoutes::fromRaw(QStringLiteral("cloud")), DictationRoute::cloud);
    EXPECT_EQ(DictationRoutes::fromRaw(QStringLiteral("local")), DictationRoute::local);
    EXPECT_EQ(DictationRoutes::fromRaw(QStringLiteral("Cloud")), std::nullopt);
    // fromRaw answers nullopt for an unknown text, while fromStored falls back to cloud. So
    // "LOCAL" and a missing value both give cloud, and the recording stays on the computer just
    // for the exact text "local".
    EXPECT_EQ(DictationRoutes::fromStored(QStringLiteral("Cloud")), DictationRoute::cloud);
    EXPECT_EQ(DictationRoutes::fromStored(QStringLiteral("LOCAL")), DictationRoute::cloud);
    EXPECT_EQ(DictationRoutes::fromStored(std::nullopt), DictationRoute::cloud);
    EXPECT_EQ(DictationRoutes::fromStored(QStringLiteral("local")), DictationRoute::local);
}

} // namespace DictationShortcutTests
