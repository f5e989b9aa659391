#include "oru/Speech/Selection/SelectionCapture.h"

#include "oru/Speech/Voice/SpokenText.h"

namespace SelectionCapture {

namespace {

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

Outcome speakable(const QString &text, bool midLine)
{
    const QString spoken = Voice::SpokenScan::speakableText(text, midLine);
    return spoken.isEmpty() ? Outcome::empty() : Outcome::ofText(spoken);
}

} // namespace

std::optional<Outcome> fromFocused(const std::optional<FocusedSelection> &focused)
{
    if (!focused)
        return std::nullopt;
    // An element whose kind cannot be read may be a password entry: refused
    // like one.
    if (focused->secure != Answer::no)
        return Outcome::secure();
    if (!focused->text || isBlank(*focused->text))
        return std::nullopt;
    // Only a selection known to start a line may open with a fence or a
    // heading; anything else is read as the middle of a line.
    return speakable(*focused->text, focused->startsLine != Answer::yes);
}

Outcome fromPrimary(const std::optional<QString> &text)
{
    if (!text || isBlank(*text))
        return Outcome::empty();
    return speakable(*text, true);
}

QCoro::Task<Outcome> capture(Source &source)
{
    QCoro::Task<std::optional<FocusedSelection>> asking = source.focusedSelection();
    const std::optional<FocusedSelection> focused = co_await std::move(asking);
    if (const std::optional<Outcome> decided = fromFocused(focused))
        co_return *decided;
    co_return fromPrimary(source.primarySelection());
}

} // namespace SelectionCapture
