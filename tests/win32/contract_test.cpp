// The window contract on the Win32 dialog, under Wine.
#include "tests/contract/backend_contract.h"
#include "tests/win32/Win32TestSupport.h"
#include "ui/win32/Win32Dialog.h"

namespace tonarium::win32 {

namespace {

// Runs the shared backend contract against a real Win32Dialog. For each harness the suite asks
// for, MakeHarness builds a dialog around the suite's recorder, and the harness turns user actions
// into messages sent straight to the controls, so no real mouse or keyboard focus is needed.
class Win32Harness : public tonarium::contract::Harness {
public:
    explicit Win32Harness(CDialogEx& dialog) : m_ui(dialog) {}
    bool Create() { return m_ui.Create(nullptr); }

    DialogBackend& Window() override { return m_ui; }
    void Pump() override { win32::Pump(); }
    long RunFor(int ms) override {
        const ULONGLONG start = GetTickCount64();
        const ULONGLONG end = start + static_cast<ULONGLONG>(ms);
        for (ULONGLONG now = start; now < end; now = GetTickCount64()) {
            // With no handles to wait on, this wakes for new input or when the remaining time is
            // up. The loop condition keeps end - now above zero, so the unsigned difference cannot
            // wrap.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
            win32::Pump();
        }
        return static_cast<long>(GetTickCount64() - start);
    }
    void UserClick(int id) override { SendMessageA(GetDlgItem(m_ui.Hwnd(), id), BM_CLICK, 0, 0); }
    void UserSelectNext(int id) override { SendMessageA(GetDlgItem(m_ui.Hwnd(), id), WM_KEYDOWN, VK_DOWN, 0); }

private:
    Win32Dialog m_ui;
};

class Win32Contract : public tonarium::contract::BackendContract {
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the base class sets nothing up without a display.
        if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
        BackendContract::SetUp();
    }
    std::unique_ptr<tonarium::contract::Harness> MakeHarness(tonarium::contract::RecordingDialog& recorder) override {
        auto h = std::make_unique<Win32Harness>(recorder);
        if (!h->Create()) {
            ADD_FAILURE() << "the dialog did not come up: error " << GetLastError();
            return nullptr;
        }
        return h;
    }
};

TONARIUM_BACKEND_CONTRACT(Win32, Win32Contract);

}  // namespace

}  // namespace tonarium::win32
