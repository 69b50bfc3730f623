// The Linux program: the application object and the engine live for the
// whole process, the panel runs in between.
#include "app/TonariumApp.h"
#include "engine/DACBuffer.h"
#include "mix/Settings.h"
#include "ui/qt/QtDialogBackend.h"
#include "ui/qt/QtStartup.h"

#include <QApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <string>

// Constructed in this order, so the engine plays before any window exists,
// and destroyed in reverse, so it stops only after the panel has gone.
CTonariumApp g_App;
OBJ_DACBuffer g_DACBuffer;

int main(int argc, char** argv) {
    std::string why;
    if (!tonarium::qt::DisplayReachable(&why)) {
        std::fprintf(stderr, "tonarium: %s\n", why.c_str());
        return 1;
    }
    // On X11 a paint then goes to the server over the socket rather than
    // through shared memory, whose completion events wake two of our threads
    // after every paint: the panel paints a fader or two at a time (four
    // times a second while the arpeggio runs), never a screenful.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    // tonarium [FILE.tonmix]: Qt has taken its own options out already.
    const QStringList args = QApplication::arguments();
    if (args.size() > 2 || (args.size() == 2 && args[1].startsWith(QLatin1Char('-')))) {
        std::fprintf(stderr, "usage: tonarium [MIX.tonmix]\n");
        return 2;
    }
    if (args.size() == 2) g_App.SetMixToOpen(args[1].toStdString());
    g_App.SetConfigFolder(tonarium::ConfigFolder());
    tonarium::SetModalRunner(tonarium::qt::RunModalDialog);
    tonarium::qt::CloseOnTermSignals();
    // A mix saved into a pipe whose reader has gone is a failed write to
    // report, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    g_App.InitInstance();
    return g_App.ExitInstance();
}
