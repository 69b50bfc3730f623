// What a screen reader reads for the panel's controls in the Win32 dialog.
#pragma once

#include <windows.h>

#include <string>

namespace tonarium::win32 {

// Names the controls of `dialog`, made from the template `templateId`, by the
// rule in dialog/ControlNames.h. The system names an edit or a trackbar from
// the static text just before it in tab order, and the tone faders and the
// frequency edits have none; so the names are set through the accessibility
// service's annotations, which the common controls' accessible objects read.
// Without the service (or COM) the controls keep what the system gives them.
void NameControls(HWND dialog, int templateId);

// Gives one control a new accessible name, as NameControls did; the panel
// renames a control when it rewrites its label.
void NameControl(HWND control, const std::string& name);

}  // namespace tonarium::win32
