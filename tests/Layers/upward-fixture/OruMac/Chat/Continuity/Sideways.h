#pragma once
// A nested lower area reaching into the chat above it: the check must name it.
#include "OruMac/Chat/ChatSession.h"
