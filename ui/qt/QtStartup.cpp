/*
 * Helps the Qt program start and stop: probes for a display, registers icons, and acts on
 * environment switches and termination signals. DisplayReachable works without a QApplication,
 * while CloseOnTermSignals and ScheduleScreenshot rely on its event loop. A signal crosses as one
 * byte through a socket pair from the handler to a notifier, which closes the windows in ordinary
 * code.
 */
#include "ui/qt/QtStartup.h"

#include <QApplication>
#include <QPixmap>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

// Stays outside the namespace because the macro declares an external function, which would
// otherwise be looked up inside it.
static void InitIconResourcesOnce() { Q_INIT_RESOURCE(tonarium_icons); }

namespace tonarium::qt {

void InitIconResources() {
    static const bool done = (InitIconResourcesOnce(), true);
    (void)done;
}

namespace {

// A variable that is set but empty counts as unset.
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Seconds since boot at which this process started, from the kernel's record.
double ProcessStartSeconds() {
    std::FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return -1;
    char line[1024] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // The program name in parentheses may itself hold spaces or ')', so the last ')' is the one
    // that ends it.
    const char* p = std::strrchr(line, ')');
    if (!p) return -1;
    // The start time is the 22nd field; the text after ')' begins with the 3rd.
    unsigned long long ticks = 0;
    int field = 2;
    for (const char* tok = p + 1; *tok && field < 22;) {
        while (*tok == ' ') ++tok;
        ++field;
        if (field == 22) ticks = std::strtoull(tok, nullptr, 10);
        while (*tok && *tok != ' ') ++tok;
    }
    // At 100 ticks a second, 12345 ticks give 123.45 seconds.
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

void ReportFirstPaint() {
    if (!Set("TONARIUM_REPORT_FIRST_PAINT")) return;
    timespec now{};
    // Counts from boot, suspended time included, to match the kernel's start time.
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double start = ProcessStartSeconds();
    const double ms = (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - start) * 1000.0;
    std::fprintf(stderr, "tonarium: first paint %.0f ms after start\n", ms);
}

bool DisplayReachable(std::string* why) {
    // An explicit platform is the user's choice; Qt reports its own failures.
    if (Set("QT_QPA_PLATFORM")) return true;
    if (Set("DISPLAY")) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const bool ok = xcb_connection_has_error(c) == 0;
        // Even a failed connection is an object that has to be released.
        xcb_disconnect(c);
        if (ok || Set("WAYLAND_DISPLAY")) return true;
        if (why) *why = std::string("cannot open display ") + std::getenv("DISPLAY");
        return false;
    }
    if (Set("WAYLAND_DISPLAY")) return true;
    if (why) *why = "no display: set DISPLAY or WAYLAND_DISPLAY to run the window";
    return false;
}

namespace {
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, so it keeps to write and signal, which are async-signal-safe.
extern "C" void OnTermSignal(int sig) {
    const char c = static_cast<char>(sig);
    (void)!write(g_signalPipe[1], &c, 1);
    // Only the signal that arrived is reset: SIGINT after SIGTERM still comes through here once.
    std::signal(sig, SIG_DFL);
}
}  // namespace

void CloseOnTermSignals() {
    // A descriptor of 0 or more means an earlier call already set this up.
    if (g_signalPipe[0] >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char c;
        (void)!read(g_signalPipe[0], &c, 1);
        QApplication::closeAllWindows();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTermSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        // A signal ignored when we started (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

void ScheduleScreenshot(QWidget& window) {
    if (!Set("TONARIUM_SCREENSHOT")) return;
    const QString path = QString::fromLocal8Bit(std::getenv("TONARIUM_SCREENSHOT"));
    QWidget* target = &window;
    // With the window as context, the timer's call is dropped if the window is destroyed first.
    QTimer::singleShot(500, target, [target, path] {
        if (!target->grab().save(path, "PNG")) std::fprintf(stderr, "tonarium: cannot write %s\n", qPrintable(path));
    });
}

}  // namespace tonarium::qt
