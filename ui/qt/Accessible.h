// What a screen reader reads for the panel's controls in the Qt window.
#pragma once

#include "dialog/DialogTemplate.h"

#include <map>
#include <vector>

class QWidget;

namespace tonarium::qt {

// Gives every control of a window built from `t` (`widgets` in template
// order, `byId` by control id), its accessible name (the
// one rule in dialog/ControlNames.h). A vertical fader also gets a description
// with the user's level, kept current as it moves: its position runs the
// other way (top is 0). A static text the panel rewrites (the timing labels)
// keeps its name and reads its current text as its description and value.
void NameControls(const std::vector<QWidget*>& widgets, const std::map<int, QWidget*>& byId, const DlgTemplate& t);

}  // namespace tonarium::qt
