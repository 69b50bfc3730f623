// The desktop on Windows: no media controls of our own (the window answers the
// media keys itself), and the sleep lock as the window thread's execution state.
#include "desktop/Desktop.h"
#include "desktop/SleepGuard_win32.h"

#include <cstdio>
#include <utility>

namespace tonarium::desktop {
namespace {

PowerCalls g_testCalls;

// A DLL of the system's own folder, never one beside the program.
HMODULE LoadSystemLibrary(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n + 1 + ::lstrlenW(name) >= MAX_PATH) return nullptr;
    ::lstrcatW(path, L"\\");
    ::lstrcatW(path, name);
    return ::LoadLibraryW(path);
}

template <class Fn>
Fn Proc(HMODULE module, const char* name) {
    const FARPROC proc = module ? ::GetProcAddress(module, name) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// A user's token holds the shutdown privilege, which suspending needs, but
// leaves it disabled.
void EnableShutdownPrivilege(HMODULE advapi) {
    const auto openToken = Proc<BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE)>(advapi, "OpenProcessToken");
    const auto lookup = Proc<BOOL(WINAPI*)(LPCWSTR, LPCWSTR, PLUID)>(advapi, "LookupPrivilegeValueW");
    const auto adjust = Proc<BOOL(WINAPI*)(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD)>(
        advapi, "AdjustTokenPrivileges");
    HANDLE token = nullptr;
    if (!openToken || !lookup || !adjust ||
        !openToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (lookup(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid))
        adjust(token, FALSE, &privileges, 0, nullptr, nullptr);
    ::CloseHandle(token);
}

// Everything suspending needs is loaded from the system folder when the
// sleep timer asks for it, so the program imports nothing for a choice most
// never make. Returns once the computer has woken again, or at once when it
// refuses.
void SuspendNow() {
    HMODULE advapi = LoadSystemLibrary(L"advapi32.dll");
    EnableShutdownPrivilege(advapi);
    if (advapi) ::FreeLibrary(advapi);
    HMODULE powrprof = LoadSystemLibrary(L"powrprof.dll");
    const auto setSuspendState = Proc<BOOLEAN(WINAPI*)(BOOLEAN, BOOLEAN, BOOLEAN)>(powrprof, "SetSuspendState");
    // Sleep, not hibernation; wake-up events stay enabled.
    if (!setSuspendState || !setSuspendState(FALSE, FALSE, FALSE))
        std::fprintf(stderr, "tonarium: the system did not suspend (error %lu)\n", ::GetLastError());
    if (powrprof) ::FreeLibrary(powrprof);
}

PowerCalls SystemCalls() {
    return {[](EXECUTION_STATE flags) { ::SetThreadExecutionState(flags); }, SuspendNow};
}

// The execution state belongs to the thread that sets it: the guard is made,
// used and destroyed on the window thread, which lives as long as the panel.
// Only the system's idle sleep is held off; the screen may still go dark.
class ExecutionStateGuard final : public SleepGuard {
public:
    explicit ExecutionStateGuard(PowerCalls calls) : m_calls(std::move(calls)) {}
    ~ExecutionStateGuard() override { LetGo(); }

    void SetSounding(bool sounding) override {
        if (!sounding) {
            LetGo();
            return;
        }
        if (m_held) return;
        m_held = true;
        m_calls.setExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    }

    void Suspend() override {
        LetGo();
        m_calls.suspend();
    }

private:
    void LetGo() {
        if (!m_held) return;
        m_held = false;
        m_calls.setExecutionState(ES_CONTINUOUS);
    }

    PowerCalls m_calls;
    bool m_held = false;
};

}  // namespace

void SetPowerCallsForTest(PowerCalls calls) { g_testCalls = std::move(calls); }

std::unique_ptr<MediaControls> MediaControls::Start(const PlayerStatus&, std::function<void(PlayerCommand)>, Post) {
    return nullptr;
}

std::unique_ptr<SleepGuard> SleepGuard::Start() {
    const bool test = g_testCalls.setExecutionState && g_testCalls.suspend;
    return std::make_unique<ExecutionStateGuard>(test ? g_testCalls : SystemCalls());
}

}  // namespace tonarium::desktop
