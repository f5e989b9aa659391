#pragma once
// Includes only its own area: the check must not name it.
#include "OruMac/Platform/Json.h"
