// Compiled only by the layering tests: the same kind of target as the upward
// probe, including a header of an area it does link. It must build, so the
// upward probe fails for its include and not for anything else.
#include "oru/Client/OruRecords.h"

namespace DownwardInclude {

int downwardIncludeProbe() { return 0; }

}  // namespace DownwardInclude
