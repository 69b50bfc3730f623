#include "app/TonariumApp.h"

#include "panel/TonariumDlg.h"

bool CTonariumApp::InitInstance() {
    CTonariumDlg dlg;
    RunPanel(dlg);
    return false;
}

void CTonariumApp::RunPanel(CDialogEx& panel) {
    // -1 only when the panel could not come up; any way of closing it is success.
    m_nExitCode = panel.DoModal() == -1 ? 1 : 0;
}
