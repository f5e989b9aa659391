#pragma once
// The voice's text side as the chat reaches it (VoiceServices): streamed
// answers cut into speakable sentences, speakable text, the spoken memory
// confirmations and the heard question lines. Installed by the application
// at start.
//
// Playing speech is not part of it: whatever plays a speech part reports it
// through markHeard, and until something does, no question counts as heard,
// so no spoken reply is taken as an answer.
#include "oru/Chat/ChatVoice.h"

class SpokenVoice : public VoiceServices
{
public:
    std::optional<qsizetype> takeReady(SpokenProgress &progress) override;
    void compact(SpokenProgress &progress) override;
    void rebase(const QString &finalText, SpokenProgress &progress) override;
    std::optional<QString> flushRemainder(SpokenProgress &progress) override;

    QString speakableText(const QString &text, bool midLine) const override;
    QString speakablePiece(SpokenProgress &progress, const QString &piece) override;
    CountedPiece countedSpeakablePiece(SpokenProgress &progress, const QString &piece) override;
    std::optional<MadePiece> madePiece(SpokenProgress &progress, QStringView piece) override;
    qint64 speakableCharacterCount(const QString &text) const override;

    QStringList blockLines(const std::optional<MemoryTurnRecord> &record) const override;
    QStringList turnLines(const std::optional<MemoryTurnRecord> &record, bool memoryOn) const override;
    std::optional<SpokenAnswer> interpretReply(const QString &heard, const QList<MemoryWrite> &writes) const override;
    std::optional<QString> spokenMemoryHeadline(const MemoryWrite &write) const override;

    void chunked(const QUuid &answer, const QStringList &lines) override;
    void markHeard(const QString &caption) override;
    bool wasHeard(const QUuid &answer, const QString &line) const override;
};
