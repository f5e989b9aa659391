#pragma once
// A chat header that reaches up into the memory turns: the check must name it.
#include "OruMac/Chat/Message.h"
#include "OruMac/Memory/Turns/MemoryTurn.h"
