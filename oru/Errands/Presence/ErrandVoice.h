#pragma once
// The errand's voice in a hands-free voice conversation. While an errand
// started or continued from the voice conversation works, the chat session
// holds the voice turn; the errand voice speaks the errand's new narration,
// each approval card's heading with the instruction to tap, and a closing
// line when the errand stops working, then hands the turn back.
//
// What a caller may rely on:
// - voiceErrand() sets the session's holdsVoiceTurn at once and starts a
//   watcher that nothing cancels; every call starts its own watcher.
// - The watcher looks every 0.4 seconds (continuous clock) while the errand
//   is active: its runner works, or its status is running or approving.
//   Steps that existed before the call are never spoken; a card is spoken
//   once per heading while it stays up.
// - It ends when the errand stops being active, or when the registry drops
//   the runner (the errand was deleted or washed): then holdsVoiceTurn is
//   cleared, so the voice conversation never stays held by an errand that is
//   gone. A dropped errand speaks no closing line.
// - It never answers a card: approvals are given only by tapping.
// - A released session is neither spoken to nor changed; a disposed session
//   has holdsVoiceTurn cleared but hears no closing line and no end call.
// - Speech goes through the session's sentence hook, cut into pieces by the
//   voice's sentence scanner exactly as a streamed answer is; with no voice
//   installed, or no hook, nothing is spoken.
//
// Interface thread only; the watcher gives the thread up only while it sleeps.
#include "oru/Client/OruTask.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class ChatSession;
class ContinuousClock;
class TaskRunnerControl;

// What one voiced errand turn has passed on so far; owned by its watcher.
struct ErrandVoice
{
    // How many of the errand's steps were already passed over.
    qsizetype heard = 0;
    // The heading of the card spoken last; absent when no card is up.
    std::optional<QString> approval;

    static constexpr std::chrono::milliseconds kTick{400};
    // Follows a card's heading when it is spoken.
    static constexpr const char16_t *kTapSuffix = u". Tap Allow or Skip.";

    // Holds the voice turn and starts the watcher of the runner's errand.
    // The clock defaults to the standard continuous clock.
    static void voiceErrand(ChatSession &session, std::shared_ptr<TaskRunnerControl> runner,
                            ContinuousClock *clock = nullptr);

    // Whether the watcher keeps following the errand.
    static bool isActive(const TaskRunnerControl &runner);
    // One look at the errand: speaks the new narration and a newly shown card.
    static void tick(ChatSession &session, TaskRunnerControl &runner, ErrandVoice &voice);
    // Hands a text to the voice conversation piece by piece, in the session's
    // speech language at that moment.
    static void speakErrandText(ChatSession &session, const QString &text);
    // The speakable pieces of a whole text, as a streamed answer of it would give them.
    static QStringList spokenPieces(const QString &text);
};

// The texts of the model steps after the first `heard` steps (not the
// earlier-result marker, not empty); `heard` becomes the number of steps.
QStringList modelStepsSince(const OruTask &task, qsizetype &heard);
// What the voice says when the errand stops working: its open question,
// else its result, else its last note in the third person; else nothing.
std::optional<QString> closingLine(const OruTask &task);
