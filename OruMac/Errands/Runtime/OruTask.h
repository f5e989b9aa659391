#pragma once
// The errand record lives with the service client's errand types, because the
// chat and its history read errands and stand below this area. The runtime
// names it from here.
#include "OruMac/Client/OruTask.h"
