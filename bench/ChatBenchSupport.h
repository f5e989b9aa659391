#pragma once
// Shared set-up of the chat benchmarks: a long stored conversation to stream
// an answer into.
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/UserDefaults.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace ChatBench {

// For a benchmark's lifetime nothing of the person's own settings or secrets
// is read or written: both live in memory, with the AI-data consent given.
class PrivateSettings
{
public:
    PrivateSettings()
    {
        m_defaults.set(QStringLiteral("oru-ai-data-consent-v3"), DefaultsValue(QStringLiteral("allowed")));
        UserDefaults::install(&m_defaults);
        Keychain::install(&m_keychain);
    }
    ~PrivateSettings()
    {
        Keychain::install(nullptr);
        UserDefaults::install(nullptr);
    }
    PrivateSettings(const PrivateSettings &) = delete;
    PrivateSettings &operator=(const PrivateSettings &) = delete;

private:
    MemoryUserDefaults m_defaults;
    MemoryKeychain m_keychain;
};

// The program's stores in a folder of their own on disk, as the app's are,
// for as long as the benchmark case runs.
struct StoreOnDisk
{
    QTemporaryDir home;
    std::shared_ptr<ModelContainer> container;
    StoreOnDisk()
    {
        if (!home.isValid())
            qFatal("no folder for the store: %s", qPrintable(home.errorString()));
        qputenv(AppPaths::kHomeVariable, QFile::encodeName(home.path()));
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false).container;
    }
};

// Mixed-script prose of the given length (UTF-16 units).
inline QString filler(qsizetype length, int seed)
{
    static const QString words = QStringLiteral(
        "Oru explains café prices, naïve sets and [1] citations while the quick brown fox jumps over the lazy dog. ");
    QString out;
    out.reserve(length);
    while (out.size() < length)
        out += words.mid(seed++ % 17);
    out.truncate(length);
    return out;
}

// Stores a conversation of `messages` alternating questions (200 units) and
// answers (1,500 units) in `context`, saved, and returns it.
inline auto insertLongChat(ModelContext &context, int messages)
{
    auto conversation = Conversation::create(QStringLiteral("Long chat"), QUuid::createUuid());
    context.insert(conversation);
    for (int i = 0; i < messages; ++i) {
        auto m = Message::create(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                 filler(i % 2 ? 1500 : 200, i), MessageStatus::Done);
        context.insert(m);
        m->setConversation(conversation);
    }
    context.save();
    return conversation;
}

} // namespace ChatBench
