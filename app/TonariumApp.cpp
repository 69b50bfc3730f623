#include "app/TonariumApp.h"

#include "panel/TonariumDlg.h"

bool CTonariumApp::InitInstance() {
    CTonariumDlg dlg;
    // However the panel ends, even if it could not come up, the program ends
    // the same way.
    dlg.DoModal();
    return false;
}
