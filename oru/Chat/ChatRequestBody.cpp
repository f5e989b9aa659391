/*
 * Builds the JSON body of a chat request and picks what the conversation's earlier messages
 * contribute to it. buildChatRequestBody decides which keys are present, bodyJSON joins the
 * entries into one object and encodedBody writes that as text, so a change to the keys belongs in
 * the first alone. The ChatRequestFill functions work on messages rather than on a request: both
 * sort their own copy of the list by creation time and pass over answers that are unfinished.
 */
#include "oru/Chat/ChatRequestBody.h"

#include "oru/Chat/Message.h"

#include <algorithm>

namespace {

bool isSetAndNotEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

ChatRequest::Body ChatRequest::buildChatRequestBody(OruModelMode mode) const
{
    Body body;
    // The closure below captures its own copy of the messages, so it does not depend on this
    // request staying alive or unchanged.
    const QList<OruAPI::OutMessage> list = messages;
    body.emplace_back("messages", AnyEncodable([list] {
                          Json::Value array = Json::Value::array();
                          for (const auto &message : list)
                              array.push_back(message.toJson());
                          return array;
                      }));
    body.emplace_back("voice", AnyEncodable(voice));
    if (interpreter) {
        const InterpreterPair pair = *interpreter;
        body.emplace_back("interpreter", AnyEncodable([pair] {
                              Json::Value obj = Json::Value::object();
                              obj["a"] = Json::fromQString(pair.a);
                              obj["b"] = Json::fromQString(pair.b);
                              return obj;
                          }));
    }
    if (memory)
        body.emplace_back("memory", AnyEncodable(*memory));
    if (isSetAndNotEmpty(calendar))
        body.emplace_back("calendar", AnyEncodable(*calendar));
    if (isSetAndNotEmpty(retrievalQuery))
        body.emplace_back("retrievalQuery", AnyEncodable(*retrievalQuery));
    if (isSetAndNotEmpty(previousTier))
        body.emplace_back("previousTier", AnyEncodable(*previousTier));
    if (isSetAndNotEmpty(clientTurnId))
        body.emplace_back("clientTurnId", AnyEncodable(*clientTurnId));
    if (richText)
        body.emplace_back("richText", AnyEncodable(true));
    if (canShowImages)
        body.emplace_back("canShowImages", AnyEncodable(true));
    // Auto is expressed by leaving the key out, so a body without "modelMode" means auto.
    if (mode != OruModelMode::Auto)
        body.emplace_back("modelMode", AnyEncodable(toRaw(mode)));
    if (deepResearch)
        body.emplace_back("deepResearch", AnyEncodable(true));
    if (thinkHarder)
        body.emplace_back("thinkHarder", AnyEncodable(true));
    if (local)
        body.emplace_back("sourceScope", AnyEncodable("local"));
    return body;
}

Json::Value ChatRequest::bodyJSON(OruModelMode mode) const
{
    return AnyEncodable::object(buildChatRequestBody(mode));
}

QByteArray ChatRequest::encodedBody(OruModelMode mode) const
{
    return Json::write(bodyJSON(mode));
}

namespace ChatRequestFill {

namespace {

// "done", or a status that cannot be read (which counts as done).
bool countsAsDone(const Message &message)
{
    const auto status = message.status();
    return !status || *status == MessageStatus::Done;
}

// Null entries go first because the comparison dereferences both sides. The sort is stable, so
// messages with the same creation time keep the order they came in.
void sortByCreation(QList<std::shared_ptr<Message>> &messages)
{
    messages.removeAll(nullptr);
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
}

} // namespace

QList<std::shared_ptr<Message>> historyMessages(QList<std::shared_ptr<Message>> messages)
{
    sortByCreation(messages);
    QList<std::shared_ptr<Message>> done;
    for (const auto &message : messages)
        if (countsAsDone(*message))
            done.append(message);
    // The cut comes after the status filter, so unfinished messages use up none of the places.
    // With 15 finished messages, mid(3) drops the three oldest and keeps 12.
    if (done.size() > kHistoryLimit)
        done = done.mid(done.size() - kHistoryLimit);
    return done;
}

std::optional<QString> previousTier(QList<std::shared_ptr<Message>> messages)
{
    sortByCreation(messages);
    // Walks from newest to oldest. A finished answer with an empty tier does not end the search;
    // the next older one is tried.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        const auto &message = *it;
        if (!message->isAssistant() || !countsAsDone(*message))
            continue;
        if (!message->tier().isEmpty())
            return message->tier();
    }
    return std::nullopt;
}

} // namespace ChatRequestFill
