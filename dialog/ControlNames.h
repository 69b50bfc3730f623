// The names a screen reader reads for the panel's controls, worked out from
// the dialog template once for every window backend.
#pragma once

#include "dialog/DialogTemplate.h"

#include <string>

namespace tonarium {

// The control's accessible name, or "" when nothing names it. `resourceHText`
// gives the ids' symbolic names; the first form reads the embedded resource.h.
std::string AccessibleName(const DlgTemplate& t, const DlgControl& c);
std::string AccessibleName(const DlgTemplate& t, const DlgControl& c, const std::string& resourceHText);

// The IDC_STATIC text that labels `c` on screen (the one just before it in
// tab order, or the caption under a fader), or null.
const DlgControl* LabelOf(const DlgTemplate& t, const DlgControl& c);

// A caption as it is read: line breaks become spaces, '&' mnemonics go, and a
// trailing colon is dropped ("Arp\nLevel" -> "Arp Level", "Scale:" -> "Scale").
std::string ReadableCaption(const std::string& text);

}  // namespace tonarium
