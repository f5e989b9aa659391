#pragma once
// Puts the errand screens' views into the chat window: every assistant
// message with an errand id is drawn as its errand turn, and the strip of the
// conversation's latest errand stands under the transcript.
//
// The composition root calls installErrandChatViews once at start, after the
// runner registry is made; uninstallErrandChatViews (or install with other
// services) before the registry goes. Interface thread.
#include "oru/Interface/ChatWindow/ChatErrandViews.h"
#include "oru/Interface/Errand/ErrandStepsDisclosure.h"
#include "oru/Interface/Errand/StepDetailSheet.h"
#include "oru/Interface/Errand/TaskDeliveryDesktop.h"
#include "oru/Interface/Errand/TaskResultCard.h"

#include <QUrl>

#include <functional>
#include <memory>

class TaskRunners;

struct ErrandChatViewsServices
{
    // The one runner registry; null: no errand is found (every turn says the
    // errand is gone, and no strip is drawn).
    TaskRunners *runners = nullptr;
    // The steps disclosure's stored list, undo and detail sheet.
    ErrandStepsDisclosure::Services disclosure;
    // What the strip's detail sheet reads kept results and copies with.
    TaskStepDetailSheet::Services sheet;
    // The result card's Share, Remember and Report; empty members take the action away.
    TaskResultCardServices result;
    // Where delivered files are found and the desktop they are taken out to.
    TaskDeliveryServices deliveries;
    // With no Share in `result`, a result is shared as a file in its errand's
    // own folder and offered through this (the desktop's share picker);
    // `tell` says when that failed. Empty: no Share.
    std::function<void(const QUrl &file)> offerFile;
    std::function<void(const QString &sentence)> tell;
};

// The chat window's errand views over `services`.
std::shared_ptr<ChatErrandViews> makeErrandChatViews(ErrandChatViewsServices services);
// Installs makeErrandChatViews(services) for the chat window.
void installErrandChatViews(ErrandChatViewsServices services);
// Back to the chat window's plain look.
void uninstallErrandChatViews();
