// The lens's kinds of question: raw values, prompts, and reading a mode back
// from a stored question.
#include "oru/Interface/ChatWindow/Lens/LensMode.h"

#include <gtest/gtest.h>

namespace LensModeTests {

namespace {

// One row serves both directions: the mode is turned into its texts, and the raw value and prompt
// are turned back into the mode.
struct ModeRow
{
    LensMode mode;
    const char *raw;
    const char *prompt;
    const char *title;
};

// The stored prompts are what restores a conversation's mode: they are
// written out here in full so that an edit of one is caught.
const ModeRow kRows[] = {
    {LensMode::identify, "identify", "What is this? Identify it and give the key useful facts.", "Identify"},
    {LensMode::translate, "translate", "Translate all text visible in this image, then briefly explain it.",
     "Translate"},
    {LensMode::nutrition, "nutrition",
     "What food or product is this? Give its nutritional profile and how healthy it is.", "Nutrition"},
    {LensMode::explain, "explain", "Explain what is shown here clearly.", "Explain"},
    {LensMode::solve, "solve", "Solve this problem step by step, showing the reasoning.", "Solve"},
};

TEST(LensModeTest, EveryModeHasItsRawValuePromptAndTitleInPickerOrder)
{
    const QList<LensMode> modes = allLensModes();
    // Has to be an ASSERT: the loop indexes kRows by the position in `modes`, so a longer list
    // would read past the end of the array.
    ASSERT_EQ(modes.size(), qsizetype(std::size(kRows)));
    for (qsizetype i = 0; i < modes.size(); ++i) {
        const ModeRow &row = kRows[i];
        SCOPED_TRACE(row.raw);
        // Comparing by position is what fixes the picker order; the same modes in another order
        // fail here.
        EXPECT_EQ(modes[i], row.mode);
        EXPECT_EQ(toRaw(row.mode), QLatin1String(row.raw));
        EXPECT_EQ(lensPrompt(row.mode), QLatin1String(row.prompt));
        EXPECT_EQ(lensModeTitle(row.mode), QLatin1String(row.title));
        EXPECT_EQ(lensModeFromRaw(QLatin1String(row.raw)), row.mode);
        EXPECT_EQ(lensModeFromPrompt(QLatin1String(row.prompt)), row.mode);
    }
    EXPECT_EQ(kDefaultLensMode, LensMode::identify);
}

TEST(LensModeTest, RawValuesMatchExactly)
{
    // No trimming and no case folding for raw values: " identify" gives no mode, although a prompt
    // with the same leading space would still be recognised.
    const std::pair<const char *, std::optional<LensMode>> cases[] = {
        {"identify", LensMode::identify},
        {"Identify", std::nullopt},
        {"IDENTIFY", std::nullopt},
        {" identify", std::nullopt},
        {"", std::nullopt},
        {"ocr", std::nullopt},
    };
    for (const auto &[raw, expected] : cases)
        EXPECT_EQ(lensModeFromRaw(QString::fromUtf8(raw)), expected) << raw;
}

TEST(LensModeTest, PromptsMatchOnlyWhenEqualOnceTheEndsAreTrimmed)
{
    // The variants are built from the real prompt, so they keep differing from it by one detail
    // when its wording is edited.
    const QString explain = lensPrompt(LensMode::explain);
    QString lowered = explain;
    lowered[0] = lowered[0].toLower();
    QString doubledSpace = explain;
    // Gives "Explain what is  shown here clearly." The replacement needs " shown" in the prompt;
    // without it the text would stay equal to the prompt and match.
    doubledSpace.replace(QStringLiteral(" shown"), QStringLiteral("  shown"));
    // Whitespace at the ends is forgiven, including tabs and line breaks, while a change inside
    // the text, a missing full stop or an added word gives no mode.
    const std::pair<QString, std::optional<LensMode>> cases[] = {
        {QStringLiteral(" ") + explain + QStringLiteral("\n"), LensMode::explain},
        {QStringLiteral("\t\r\n") + lensPrompt(LensMode::solve) + QStringLiteral("  "), LensMode::solve},
        {lowered, std::nullopt},
        {doubledSpace, std::nullopt},
        {explain.left(explain.size() - 1), std::nullopt},
        {explain + QStringLiteral(" Please."), std::nullopt},
        // What an empty lens question is sent as: no mode of its own.
        {QStringLiteral("What is this?"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(lensModeFromPrompt(text), expected) << text.toStdString();
}

} // namespace

}  // namespace LensModeTests
