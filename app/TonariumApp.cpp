#include "app/TonariumApp.h"

#include "app/DesktopSession.h"
#include "panel/TonariumDlg.h"

#include <cstdlib>

bool CTonariumApp::InitInstance() {
    // Tests shorten the sleep timer's seconds; nothing else sets this.
    if (const char* ms = std::getenv("TONARIUM_TEST_SLEEP_SECOND_MS"))
        CTonariumDlg::SetSleepSecondMs(static_cast<unsigned>(std::strtoul(ms, nullptr, 10)));
    CTonariumDlg::SetSessionFactory(tonarium::DesktopSessionFactory());
    CTonariumDlg dlg;
    dlg.SetConfigFolder(m_configFolder);
    dlg.SetMixToOpen(m_mixToOpen);
    RunPanel(dlg);
    return false;
}

void CTonariumApp::RunPanel(CDialogEx& panel) {
    // -1 only when the panel could not come up; any way of closing it is success.
    m_nExitCode = panel.DoModal() == -1 ? 1 : 0;
}
