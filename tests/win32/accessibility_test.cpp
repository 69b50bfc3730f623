// The names a screen reader gets from the dialog's controls, read back through
// their accessible objects as a reader does. The names are annotations kept
// by the system's accessibility service; where it is missing (some Wine
// builds) the test says so and skips.
#include "dialog/DialogTemplate.h"
#include "res/resource.h"
#include "tests/win32/Win32TestSupport.h"
#include "ui/win32/Win32Dialog.h"

#include <gtest/gtest.h>
#include <oleacc.h>

#include <set>
#include <string>

namespace tonarium::win32 {

namespace {

class PlainPanel : public CDialogEx {
public:
    PlainPanel() : CDialogEx(IDD_TONARIUM_DIALOG) {}
};

// One text of a window's client object; `description` instead of its name.
// "<none>" when the object or the text cannot be had.
std::wstring Read(HWND hwnd, bool description = false) {
    IAccessible* acc = nullptr;
    if (FAILED(AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                          reinterpret_cast<void**>(&acc))) ||
        !acc)
        return L"<none>";
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    const HRESULT hr = description ? acc->get_accDescription(self, &text) : acc->get_accName(self, &text);
    acc->Release();
    if (FAILED(hr)) return L"<none>";
    std::wstring out = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return out;
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Whether an annotation set on a window of ours comes back as its name.
bool AnnotationsAreRead() {
    IAccPropServices* service = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void**>(&service))) ||
        !service)
        return false;
    HWND probe = CreateWindowExA(0, "EDIT", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    const bool set = probe && SUCCEEDED(service->SetHwndPropStr(probe, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                                                PROPID_ACC_NAME, L"probe name"));
    const bool read = set && Read(probe) == L"probe name";
    if (probe) DestroyWindow(probe);
    service->Release();
    return read;
}

class Win32Accessibility : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
        m_com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (!AnnotationsAreRead()) GTEST_SKIP() << "this system keeps no accessibility annotations";
        ASSERT_TRUE(ui.Create(nullptr));
        Pump();
    }
    void TearDown() override {
        if (SUCCEEDED(m_com)) CoUninitialize();
    }
    HWND Item(int id) const { return GetDlgItem(ui.Hwnd(), id); }

    HRESULT m_com = E_FAIL;
    PlainPanel dialog;
    Win32Dialog ui{dialog};
};

TEST_F(Win32Accessibility, EveryControlReadsItsOwnName) {
    const std::pair<int, const wchar_t*> rows[] = {
        {IDC_TONE_5, L"Tone 5 level"},  {IDC_FREQ_5, L"Tone 5 frequency"}, {IDC_ARP_5, L"Arp 5"},
        {IDC_ARP_SPEED, L"Arp Speed"},  {IDC_ECHO_DELAY, L"Echo Delay"},   {IDC_KEY_VOLUME, L"Key Volume"},
        {IDC_SCALE, L"Tonarium Scale"}, {IDC_DONATE, L"Donate"},
    };
    for (const auto& [id, name] : rows) EXPECT_EQ(Narrow(Read(Item(id))), Narrow(name)) << id;

    std::set<std::wstring> names;
    for (const DlgControl& c : TonariumDialogTemplate().controls) {
        if (c.id == IDC_STATIC || c.windowClass == "Static") continue;
        const std::wstring name = Read(Item(c.id));
        EXPECT_FALSE(name.empty() || name == L"<none>") << c.id;
        EXPECT_TRUE(names.insert(name).second) << "two controls are both called " << Narrow(name);
    }
}

// A timing label is read by the text it shows; the rule's name describes it.
TEST_F(Win32Accessibility, TimingLabelKeepsItsTextAsName) {
    SetDlgItemTextA(ui.Hwnd(), IDC_ARP_PERIOD_TEXT, "1/300 ms");
    EXPECT_EQ(Narrow(Read(Item(IDC_ARP_PERIOD_TEXT))), "1/300 ms");
    EXPECT_EQ(Narrow(Read(Item(IDC_ARP_PERIOD_TEXT), true)), "Arp period");
}

}  // namespace

}  // namespace tonarium::win32
