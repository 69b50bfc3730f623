// The Windows program: the application object and the engine live for the
// whole process, the panel runs modally in between.
#include "app/TonariumApp.h"
#include "engine/DACBuffer.h"
#include "mix/Settings.h"
#include "platform/WideText.h"
#include "ui/win32/Win32Dialog.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>

// Constructed in this order, so the engine plays before any window exists,
// and destroyed in reverse, so it stops only after the panel has gone.
CTonariumApp g_App;
OBJ_DACBuffer g_DACBuffer;

namespace {

// Restart after a crash or an update, without a recovery routine. Looked up at
// run time: older systems have no restart manager.
void RegisterForRestart() {
    using RegisterApplicationRestartFn = HRESULT(WINAPI*)(PCWSTR, DWORD);
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    FARPROC proc = ::GetProcAddress(kernel, "RegisterApplicationRestart");
    if (!proc) return;
    reinterpret_cast<RegisterApplicationRestartFn>(reinterpret_cast<void (*)()>(proc))(nullptr, 0);
}

// tonarium.exe [FILE.tonmix]: the mix to open at start, as the shell passes a
// mix file opened with the program. The command line is read as wide text,
// so any file name comes through.
std::string MixFromCommandLine() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv) return {};
    std::string mix = argc > 1 ? tonarium::platform::Utf8(argv[1]) : std::string();
    ::LocalFree(argv);
    return mix;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The template's trackbars need their class registered before it loads.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);
    RegisterForRestart();
    g_App.SetMixToOpen(MixFromCommandLine());
    g_App.SetConfigFolder(tonarium::ConfigFolder());
    tonarium::SetModalRunner(tonarium::win32::RunModalDialog);
    g_App.InitInstance();
    return g_App.ExitInstance();
}
