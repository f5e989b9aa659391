// Compiled only by the layering tests: the client (a low area) reaching up into
// the chat's headers. The build must refuse it.
#include "oru/Chat/Message.h"

namespace UpwardInclude {

int upwardIncludeProbe() { return 0; }

}  // namespace UpwardInclude
