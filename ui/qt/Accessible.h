// What a screen reader reads for the panel's controls in the Qt window.
#pragma once

#include "panel/DialogTemplate.h"

namespace tonarium::qt {

class QtDialogBackend;

// Gives every control of `window`, built from `t`, its accessible name (the
// one rule in panel/ControlNames.h). A vertical fader also gets a description
// with the user's level, kept current as it moves: its position runs the
// other way (top is 0). A static text the panel rewrites (the timing labels)
// keeps its name and reads its current text as its description and value.
void NameControls(QtDialogBackend& window, const DlgTemplate& t);

}  // namespace tonarium::qt
