// The resource-script texts built into the program (generated at build time
// from res/dialog.rc and res/resource.h).
#pragma once

namespace tonarium {

extern const char kEmbeddedDialogRc[];
extern const char kEmbeddedResourceH[];

}  // namespace tonarium
