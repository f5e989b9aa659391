#pragma once
// Puts the chat's errand side in place at start: the errand route behind the
// chat session's seam, and the conversation errands the chat window reads
// (latest errand, busy, the composer's refusal, stop, the unsent follow-up),
// both over the one runner registry and errand store of the composition root.
//
// Main thread. install() replaces whatever was installed; uninstall() puts
// the "no errands" behaviour back (before the registry goes away).
#include "oru/Errands/Chat/ErrandChatServices.h"

#include <memory>

class ErrandChat;

namespace ErrandChatInstall {

// Installs the route and the window's errands over `services`; gives the route.
std::shared_ptr<ErrandChat> install(ErrandChatServices services);
void uninstall();

} // namespace ErrandChatInstall
