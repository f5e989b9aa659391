#pragma once
// What the wash of local data asks of the subsystems that keep data of their
// own. Each member is filled in by its subsystem at start (the composition
// root copies the set into the wash); an empty member means that subsystem
// is not part of this program, and its step counts as done with nothing to
// remove ("complete" / true), except where noted. Members run on the main
// thread unless they say otherwise, and are listed in the order the wash
// calls them.
//
// The chat store, the composer drafts, the transient chat state, the old
// keychain Memory note and the app's own cache folders are not here: the
// wash reaches those directly.
#include "oru/Privacy/WashOutcome.h"

#include <QCoroTask>

#include <functional>

class MemoryStore;

struct WashSteps
{
    // ---- live work, stopped before anything is removed

    // Ends dictation, a meeting recording and reading aloud, discarding what
    // was recorded.
    std::function<void()> stopRecordings;
    // Closes the device link's open sessions with phones.
    std::function<void()> stopLinkSessions;
    // The schedules' `washing` flag: true while a wash runs, so an edited
    // schedule is not saved into washed data.
    std::function<void(bool washing)> setSchedulesWashing;

    // ---- the device link's stores, each on its own executor; a throw counts as failure

    // Every per-phone root key. Empty: the keychain items of the service
    // "ai.quoril.oru.link.host-roots-v1" are removed directly.
    std::function<QCoro::Task<bool>()> deleteLinkRootKeys;
    // Every delegated account record. Empty: the keychain items of the
    // service "ai.quoril.oru.link.host-account-v1" are removed directly.
    std::function<QCoro::Task<bool>()> deleteLinkHostAccounts;
    // Replace the paired-phone grants with none and save them.
    std::function<QCoro::Task<bool>()> clearLinkPeers;
    // Replace the audit events with none and save them.
    std::function<QCoro::Task<bool>()> clearLinkAudit;

    // ---- the external brain

    // Removes every brain index and the registry of brain connections; throws
    // when something was left.
    std::function<QCoro::Task<void>()> removeBrainIndexes;
    // Tells the link host to reload its paired phones (after the stores).
    std::function<void()> linkPeersChanged;

    // ---- transient state of the chat

    // Discards the live meeting transcript.
    std::function<void()> discardLiveMeeting;
    // Empties the note editor's unsaved drafts.
    std::function<void()> clearMemoryEditorDrafts;

    // ---- the other subsystems, after the conversations are gone

    // Removes the schedules and their folder; true when nothing is left.
    std::function<bool()> washSchedules;
    // Discards every errand runner and cancels its work.
    std::function<void()> cancelErrandRunners;
    // Empties the chat (recall) index. Its result does not count: a failed
    // reset is rebuilt by the index itself.
    std::function<void()> emptyChatIndex;
    // Raises Memory's wash generation, then removes its notes, skills and
    // settings; true when everything went.
    std::function<bool()> washMemory;
    // Removes the errands, their folders and the shell sandbox.
    std::function<QCoro::Task<WashOutcome>()> washErrands;

    // Fills the Memory members over the notes store (which outlives the
    // wash): the store's own wash and the note editor's drafts.
    void useMemory(MemoryStore &store);
};
