/*
 * Builds the "You: " and "Oru: " entries of a transcript and remembers one conversation id in the
 * user defaults. plainTranscript asks lineTexts for each line, and lineTexts hands over to
 * errandLines when the line's errand is in the map. On the other side store writes the id as text,
 * rememberedId reads it back, and restore checks it against the model context, erasing an id that
 * leads to nothing worth reopening.
 */
#include "oru/Chat/ConversationText.h"

#include "oru/Chat/Message.h"
#include "oru/Platform/UuidText.h"

namespace ConversationText {

namespace {

QString entry(const char *prefix, const QString &text)
{
    return QString::fromLatin1(prefix) + text;
}

} // namespace

QString plainTranscript(const QString &title, const QList<Line> &lines, const ErrandMap &errands)
{
    // The title is an entry like the others: "Trip" with one user line "Hi" gives "Trip", an empty
    // line, then "You: Hi".
    QStringList entries{title};
    for (const Line &line : lines)
        entries += lineTexts(line, errands);
    return entries.join(QString::fromLatin1(kEntrySeparator));
}

QStringList lineTexts(const Line &line, const ErrandMap &errands)
{
    // A known errand stands in for the line's own text, even when it yields no entries. An id
    // missing from the map falls through to the text.
    if (line.taskId) {
        const auto found = errands.constFind(*line.taskId);
        if (found != errands.cend())
            return errandLines(*found);
    }
    if (line.text.isEmpty())
        return {};
    return {entry(line.role == QLatin1String("user") ? kYouPrefix : kOruPrefix, line.text)};
}

QStringList errandLines(const OruTask &errand)
{
    QStringList out;
    for (const TaskStep &step : errand.steps) {
        if (!step.text || step.text->isEmpty())
            continue;
        switch (step.kind) {
        case TaskStep::Kind::model:
            out.append(entry(kOruPrefix, *step.text));
            break;
        case TaskStep::Kind::question:
            out.append(entry(kOruAsksPrefix, *step.text));
            break;
        case TaskStep::Kind::answer:
            out.append(entry(kYouPrefix, *step.text));
            break;
        case TaskStep::Kind::tool:
        case TaskStep::Kind::note:
            break;
        }
    }
    if (errand.result)
        out.append(entry(kOruPrefix, *errand.result));
    return out;
}

} // namespace ConversationText

namespace ConversationQuery {

std::optional<QString> lastMessageText(const Conversation &conversation)
{
    return conversation.lastMessageText();
}

ModelPredicate<Conversation> predicateForID(const QUuid &id)
{
    return Conversation::predicateForID(id);
}

} // namespace ConversationQuery

namespace CurrentConversation {

std::optional<QUuid> parseUUIDText(const QString &text)
{
    return UuidText::parseHyphenated(text);
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

void store(const std::optional<QUuid> &id, UserDefaults &defaults)
{
    const QString key = QString::fromLatin1(kDefaultsKey);
    // The lens does not just go unrecorded: storing its id also erases whichever conversation was
    // remembered before.
    if (!id || *id == Conversation::lensID()) {
        defaults.remove(key);
        return;
    }
    defaults.set(key, uuidText(*id));
}

std::optional<QUuid> rememberedId(const UserDefaults &defaults)
{
    const auto text = defaults.stringValue(QString::fromLatin1(kDefaultsKey));
    if (!text)
        return std::nullopt;
    const auto id = parseUUIDText(*text);
    if (!id || *id == Conversation::lensID())
        return std::nullopt;
    return id;
}

std::shared_ptr<Conversation> restore(ModelContext &context, const QDateTime &now, UserDefaults &defaults)
{
    const auto id = rememberedId(defaults);
    if (!id)
        return nullptr;

    std::shared_ptr<Conversation> conversation;
    try {
        const auto found = context.fetch(FetchDescriptor<Conversation>(ConversationQuery::predicateForID(*id)));
        if (!found.isEmpty())
            conversation = found.first();
    } catch (const std::exception &) {
        // A failed fetch counts as not found, so the id is forgotten below just as for a missing
        // conversation.
        conversation = nullptr;
    }
    if (!conversation || conversation->isDeleted() || conversation->hasNoContext()) {
        store(std::nullopt, defaults);
        return nullptr;
    }
    // Saved conversations skip the date check. For the rest the comparison is strict: one that
    // expires exactly at `now` is not reopened.
    if (conversation->saved() || conversation->expiresAt() > now)
        return conversation;
    store(std::nullopt, defaults);
    return nullptr;
}

void clearIfAmong(const QSet<QUuid> &ids, UserDefaults &defaults)
{
    // Reads the text directly because rememberedId hides the lens's id; here a stored lens id can
    // still be matched and removed.
    const auto text = defaults.stringValue(QString::fromLatin1(kDefaultsKey));
    if (!text)
        return;
    const auto id = parseUUIDText(*text);
    if (!id)
        return;
    if (ids.contains(*id))
        store(std::nullopt, defaults);
}

} // namespace CurrentConversation
