// Start-up helpers of the Qt program.
#pragma once

#include <string>

class QWidget;

namespace tonarium::qt {

// False, with the reason, when no window system can be reached: Qt would
// otherwise abort the process with a core dump.
bool DisplayReachable(std::string* why);

// With TONARIUM_REPORT_FIRST_PAINT set, prints once to stderr how long after
// the process started the window first painted.
void ReportFirstPaint();

// With TONARIUM_SCREENSHOT set to a file name, saves a picture of `window`
// there shortly after it is first shown.
void ScheduleScreenshot(QWidget& window);

// Registers the icon images built into the Qt library.
void InitIconResources();

// The first SIGTERM, SIGINT or SIGHUP (a logout, Ctrl-C) closes the windows
// as their close buttons would, so the panel keeps its mix and lets go of
// the sleep lock; a second one ends the process at once.
void CloseOnTermSignals();

}  // namespace tonarium::qt
