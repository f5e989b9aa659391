/*
 * Builds the one shared hub on first use.
 */
#include "OruMac/App/OpenConversationHub.h"

OpenConversationHub &OpenConversationHub::shared()
{
    static OpenConversationHub hub;
    return hub;
}
