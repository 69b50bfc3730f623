// The panel's long session on the desktop module: media controls and the
// sleep lock, on every platform the module serves.
#pragma once

#include "panel/Session.h"

namespace tonarium {

SessionFactory DesktopSessionFactory();

}  // namespace tonarium
