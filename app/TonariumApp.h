// The application object: shows the panel modally and then lets the process
// end. Free of any window toolkit, so every platform's program uses it.
#pragma once

#include <string>

class CDialogEx;

class CTonariumApp {
public:
    CTonariumApp() = default;
    CTonariumApp(const CTonariumApp&) = delete;
    CTonariumApp& operator=(const CTonariumApp&) = delete;
    virtual ~CTonariumApp() = default;

    // Runs the panel until the user ends it. Always false: there is no
    // application loop after the panel.
    virtual bool InitInstance();
    // The process's exit code: 0 after the panel has run, 1 when it could
    // not come up (DoModal has said why on stderr).
    virtual int ExitInstance() { return m_nExitCode; }

    // Set before InitInstance: a mix the panel opens at start (the command
    // line's file, UTF-8), and where it keeps its settings and last mix.
    void SetMixToOpen(const std::string& path) { m_mixToOpen = path; }
    void SetConfigFolder(const std::string& folder) { m_configFolder = folder; }

protected:
    void RunPanel(CDialogEx& panel);

private:
    int m_nExitCode = 0;
    std::string m_mixToOpen, m_configFolder;
};
