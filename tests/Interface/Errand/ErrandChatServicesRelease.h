#pragma once
// What a test of errand cards in a live chat window installed around the
// window, removed in the order the window's leftovers need: the errand views
// first, then the deletes they queued, then the services those deletes read.
#include "oru/Interface/Answer/TranscriptionHub.h"
#include "oru/Interface/Answer/TrayDelivery.h"
#include "oru/Interface/ChatWindow/ChatErrands.h"
#include "oru/Interface/Errand/ErrandChatViewsInstall.h"
#include "oru/Platform/Appearance.h"
#include "support/Interface/Kit/KitSnapshot.h"

inline void releaseErrandChatServices()
{
    uninstallErrandChatViews();
    ChatErrands::install(nullptr);
    kitRunDeferredDeletes();
    TranscriptionHub::install(nullptr);
    TrayDelivery::install(nullptr);
    Appearance::install(nullptr);
}
