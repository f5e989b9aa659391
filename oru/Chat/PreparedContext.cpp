// The prepared context of a turn: merging the document and the linked context
// under the budget, the outgoing list of messages, the display text of a
// message and the de-duplication of linked-folder sources.
#include "oru/Chat/PreparedContext.h"
#include "oru/Platform/Graphemes.h"

#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/ChatSessionLog.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

// ---------------------------------------------------------------- characters

qsizetype PreparedContext::characterCount(const QString &text)
{
    // Counts in the same unit that firstCharacters cuts in, so the sums in prepareContext add up.
    // An "e" followed by a combining accent is two UTF-16 units but one character here.
    return Graphemes::count(text);
}

QString PreparedContext::firstCharacters(const QString &text, qsizetype count)
{
    return Graphemes::prefix(text, count);
}

// ---------------------------------------------------------------- merging

namespace {

// An absent document stays absent, so callers can assign the result directly. The name is carried
// over whole and does not count toward the budget.
std::optional<ChatDocument> cutToBudget(const std::optional<ChatDocument> &document)
{
    if (!document)
        return std::nullopt;
    return ChatDocument{document->name, PreparedContext::firstCharacters(document->text, PreparedContext::kBudget)};
}

} // namespace

// Takes one of five exits, chosen by whether a linked context came, whether it has text, whether
// there is a document and whether both fit. usedRemote becomes true only on the two exits that put
// the linked text into the block; localSourcesData and excerptsForRecord later read it to decide
// whether the linked sources and excerpts are recorded.
PreparedContext ChatSession::prepareContext(const std::optional<ChatDocument> &document,
                                            const std::optional<OruRemoteContext> &remote)
{
    PreparedContext out;

    // No linked context: the document alone, within the budget.
    if (!remote) {
        out.document = cutToBudget(document);
        return out;
    }

    // A linked context without text: the document alone (within the budget)
    // and the context's notice.
    if (remote->text.isEmpty()) {
        // usedRemote keeps its default of false here, so the sources of a linked context without
        // text are not recorded with the answer.
        out.document = cutToBudget(document);
        out.notice = remote->notice;
        return out;
    }

    // No document: the linked context is the document block, no header.
    if (!document) {
        // Standing alone, the linked text may be cut to the budget; the rule that it goes in whole
        // or not at all applies only beside a document.
        out.document = ChatDocument{remote->name, PreparedContext::firstCharacters(remote->text, PreparedContext::kBudget)};
        out.usedRemote = true;
        out.notice = remote->notice;
        return out;
    }

    // Both: the document first, the linked context only when it fits whole.
    const QString cut = PreparedContext::firstCharacters(document->text, PreparedContext::kBudget);
    // The header takes its share of the budget too. With a document of 200,000 characters the room
    // is 240,000 - 200,000 - 32 = 39,968, so a linked text of 39,968 characters goes in and one of
    // 39,969 stays out.
    const qsizetype header = PreparedContext::characterCount(QString::fromUtf16(PreparedContext::kLinkedContextHeader));
    // A document that fills the budget would make this negative. The floor of zero leaves out the
    // linked text, which is known to be non-empty by now.
    const qsizetype room = std::max<qsizetype>(0, PreparedContext::kBudget - PreparedContext::characterCount(cut) - header);
    if (room < PreparedContext::characterCount(remote->text)) {
        out.document = ChatDocument{document->name, cut};
        out.usedRemote = false;
        // The linked context's ordinary notice is not used on this exit, because its text did not
        // go in. Its consent notice, when there is one, follows the overflow sentence.
        QStringList notice{QString::fromUtf16(PreparedContext::kOverflowNotice)};
        if (remote->consentNotice)
            notice.append(*remote->consentNotice);
        out.notice = notice.join(QLatin1Char(' '));
        return out;
    }
    // The line break between the two names is what attachedBlock later takes as the sign of
    // several documents.
    out.document = ChatDocument{document->name + QLatin1Char('\n') + remote->name,
                                cut + QString::fromUtf16(PreparedContext::kLinkedContextHeader) + remote->text};
    out.usedRemote = true;
    out.notice = remote->notice;
    return out;
}

// ---------------------------------------------------------------- the outgoing list

QString PreparedContext::attachedBlock(const ChatDocument &document)
{
    // A name "a.txt\nNotes" gives "[Attached documents: a.txt, Notes]", while "a.txt" alone gives
    // "[Attached document: a.txt]".
    const bool several = document.name.contains(QLatin1Char('\n'));
    QString names = document.name;
    names.replace(QLatin1Char('\n'), QStringLiteral(", "));
    return QStringLiteral("\n\n[Attached ") + (several ? QStringLiteral("documents") : QStringLiteral("document"))
        + QStringLiteral(": ") + names + QStringLiteral("]\n") + document.text;
}

// The list is built from the history alone, in its order. The document block and the pictures go
// to the entry whose id equals the question's, so the question must itself be in the history or
// neither goes out.
QList<OruAPI::OutMessage> ChatSession::outgoingMessages(const QList<std::shared_ptr<Message>> &history,
                                                        const Message &question, const PreparedContext &prepared,
                                                        const QList<QByteArray> &pictureJPEGs)
{
    QList<OruAPI::OutMessage> out;
    out.reserve(history.size());
    const QUuid questionId = question.id();
    for (const auto &message : history) {
        if (!message)
            continue;
        OruAPI::OutMessage item;
        item.role = message->role();
        // Memory blocks are stripped before the document block is added, so the document's own
        // text does not pass through the stripping.
        item.text = displayText(*message);
        const bool isQuestion = message->id() == questionId;
        if (isQuestion && prepared.document)
            item.text += PreparedContext::attachedBlock(*prepared.document);
        if (isQuestion)
            item.imageJPEGs = pictureJPEGs;
        out.append(std::move(item));
    }
    return out;
}

QList<std::shared_ptr<Message>> PreparedContext::historyWindow(const QList<std::shared_ptr<Message>> &messages)
{
    QList<std::shared_ptr<Message>> settled;
    for (const auto &message : messages) {
        if (message && message->status().value_or(MessageStatus::Done) == MessageStatus::Done)
            settled.append(message);
    }
    // The cut comes after the filter, so unsettled messages take up none of the places. Of 15
    // messages with 2 unsettled, 13 remain and the oldest one is dropped.
    if (settled.size() > kHistoryWindow)
        settled = settled.mid(settled.size() - kHistoryWindow);
    return settled;
}

// ---------------------------------------------------------------- texts and sources

QString ChatSession::displayText(const Message &message)
{
    return displayText(message.role(), message.content());
}

QString ChatSession::displayText(const QString &role, const QString &content)
{
    // Text of other roles is returned as written, even when it contains something that looks like
    // a memory block.
    if (role != QLatin1String(Message::kRoleAssistant))
        return content;
    // This short test spares texts without the opener the full pass through the stripper.
    if (!content.contains(QString::fromUtf16(PreparedContext::kMemoryOpenerStart)))
        return content;
    return MemoryBlock::strippingBlocks(content);
}

QList<OruLocalSource> ChatSession::uniquedSources(const QList<OruLocalSource> &sources)
{
    return OruLocalSource::droppingDuplicates(sources);
}

// ---------------------------------------------------------------- after the merge

bool PreparedContext::shouldAskProvider(bool allowLinkedContext, bool interpreted, const QUuid &conversationId,
                                        bool providerSet)
{
    return allowLinkedContext && !interpreted && conversationId != Conversation::lensID() && providerSet;
}

std::optional<QString> PreparedContext::linkNotice(const PreparedContext &prepared,
                                                   const std::optional<QString> &memoryNotice)
{
    QStringList parts;
    if (prepared.notice)
        parts.append(*prepared.notice);
    if (memoryNotice)
        parts.append(*memoryNotice);
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QLatin1Char(' '));
}

std::optional<QByteArray> PreparedContext::localSourcesData(const QList<OruLocalSource> &sendSources,
                                                            const PreparedContext &prepared,
                                                            const std::optional<OruRemoteContext> &remote)
{
    QList<OruLocalSource> sources = sendSources;
    // The two arguments arrive separately, so remote is checked as well before it is dereferenced.
    if (prepared.usedRemote && remote)
        sources += remote->localSources;
    sources = ChatSession::uniquedSources(sources);
    if (sources.isEmpty())
        return std::nullopt;
    // A list that cannot be coded costs the answer only its sources: the error is logged here and
    // does not reach the turn.
    try {
        QByteArray data = OruLocalSource::encodeList(sources);
        if (data.isEmpty())
            return std::nullopt;
        return data;
    } catch (const std::exception &error) {
        qCWarning(ChatSessionLog::category()) << "the local source list could not be written:" << error.what()
                                              << "- the answer keeps none";
        return std::nullopt;
    }
}

std::optional<qint64> PreparedContext::excerptsForRecord(const PreparedContext &prepared,
                                                         const std::optional<OruRemoteContext> &remote)
{
    // An unused linked context gives an absent value, not a count of zero.
    if (!prepared.usedRemote || !remote)
        return std::nullopt;
    return remote->excerpts;
}
