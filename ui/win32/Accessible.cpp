#include "ui/win32/Accessible.h"

#include "dialog/ControlNames.h"
#include "dialog/DialogTemplate.h"
#include "platform/WideText.h"

#include <initguid.h>  // defines the annotation property ids in this file
#include <oleacc.h>

#include <string>

namespace tonarium::win32 {

namespace {

using platform::Wide;

// COM on this thread for as long as the annotations are being set; a thread
// already in another apartment is used as it is.
class ComScope {
public:
    ComScope() : m_hr(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(m_hr)) ::CoUninitialize();
    }
    bool Usable() const { return SUCCEEDED(m_hr) || m_hr == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_hr;
};

}  // namespace

void NameControls(HWND dialog, int templateId) {
    DlgTemplate t;
    try {
        t = EmbeddedDialogTemplate(templateId);
    } catch (const std::exception&) {
        return;  // a template of the resource compiler's only: nothing to name from
    }
    const ComScope com;
    if (!com.Usable()) return;
    IAccPropServices* service = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                  reinterpret_cast<void**>(&service))) ||
        !service)
        return;
    for (const DlgControl& c : t.controls) {
        if (c.id == -1) continue;
        HWND control = ::GetDlgItem(dialog, c.id);
        const std::wstring name = Wide(AccessibleName(t, c));
        if (!control || name.empty()) continue;
        // A static text the panel rewrites (the timing labels) is read by its
        // text, which is what it shows; the rule's name describes it.
        const bool liveText = c.windowClass == "Static";
        service->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                liveText ? PROPID_ACC_DESCRIPTION : PROPID_ACC_NAME, name.c_str());
    }
    // The annotations stay with the windows; the service is not needed to keep them.
    service->Release();
}

void NameControl(HWND control, const std::string& name) {
    const ComScope com;
    if (!control || !com.Usable()) return;
    IAccPropServices* service = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                  reinterpret_cast<void**>(&service))) ||
        !service)
        return;
    service->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME,
                            Wide(name).c_str());
    service->Release();
}

}  // namespace tonarium::win32
