/*
 * Asks for a length in minutes, then renders on a worker thread while the window thread waits or
 * shows progress. The two threads share atomics: a timer polls the permille and the done flag, and
 * the stop flag asks the render to end. The result has no lock, so Run joins the worker before it
 * returns.
 */
#include "panel/ExportDialogs.h"

#include "res/resource.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace tonarium {

namespace {
constexpr std::uintptr_t kProgressTimerId = 1;
constexpr unsigned kProgressPeriodMs = 100;
// How long the render may take to open its file and write its first samples
// before the dialog shows anyway (a slow disk, a pipe read slowly).
constexpr auto kFirstWriteWait = std::chrono::milliseconds(500);
}  // namespace

ExportLengthDialog::ExportLengthDialog() : CDialogEx(IDD_EXPORT_DIALOG) {}

bool ExportLengthDialog::OnInitDialog() {
    Backend().SetDlgItemInt(IDC_EXPORT_MINUTES, static_cast<unsigned>(m_minutes));
    return true;
}

void ExportLengthDialog::OnOK() {
    const int minutes = Backend().GetDlgItemInt(IDC_EXPORT_MINUTES);
    if (minutes < 1 || minutes > kMaxExportMinutes) {
        Backend().ShowMessage("The length is a whole number of minutes from 1 to 1440.", true);
        return;
    }
    m_minutes = minutes;
    EndDialog(IDOK);
}

ExportProgressDialog::ExportProgressDialog(Scene scene, std::int64_t samples, std::string path)
    : CDialogEx(IDD_PROGRESS_DIALOG), m_scene(std::move(scene)), m_samples(samples), m_path(std::move(path)) {}

// The worker uses this object's members, and destroying a thread still joinable would terminate
// the program.
ExportProgressDialog::~ExportProgressDialog() {
    m_stop = 1;
    Join();
}

void ExportProgressDialog::Run() {
    // A fresh engine of its own, so the panel's keeps playing untouched.
    m_worker = std::thread([this] {
        RenderControl control;
        control.progress = [this](double fraction) {
            m_permille = static_cast<int>(fraction * 1000);
            // exchange lets only the first progress report wake Run; later ones just update the
            // permille.
            if (!m_writing.exchange(true)) Notify();
        };
        control.stop = &m_stop;
        m_result = RenderToFile(m_scene, m_samples, m_path, control);
        m_done = true;
        Notify();
    });
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kFirstWriteWait, [this] { return m_writing || m_done; });
    }
    if (!m_writing && m_done) {
        Join();
        return;
    }
    if (DoModal() == -1) {
        // With no dialog there is no way to cancel, so the render is stopped here. The result is
        // replaced only after Join, once the worker can no longer write it.
        m_stop = 1;
        Join();
        m_result = {Outcome::Failed, "The export window could not be shown."};
        return;
    }
    Join();
}

// The empty locked scope matters: without it a flag could change between Run's test and its sleep,
// and the wake-up would be lost until the wait times out.
void ExportProgressDialog::Notify() {
    { std::lock_guard lock(m_mutex); }
    m_changed.notify_all();
}

void ExportProgressDialog::Join() {
    if (m_worker.joinable()) m_worker.join();
}

bool ExportProgressDialog::OnInitDialog() {
    Backend().SetProgressPos(IDC_PROGRESS_BAR, 0);
    Backend().SetTimer(kProgressTimerId, kProgressPeriodMs);
    return true;
}

void ExportProgressDialog::OnTimer(std::uintptr_t) {
    if (m_done) {
        Backend().KillTimer(kProgressTimerId);
        EndDialog(IDOK);
        return;
    }
    // Read once, so that the bar and the text say the same.
    const int permille = m_permille;
    char text[64];
    // A fraction of 0.456 is 456 permille: the text shows 45%, the bar 456.
    std::snprintf(text, sizeof text, "Writing the file... %d%%", permille / 10);
    Backend().SetDlgItemText(IDC_PROGRESS_TEXT, text);
    Backend().SetProgressPos(IDC_PROGRESS_BAR, permille);
}

void ExportProgressDialog::OnCancel() {
    m_stop = 1;
    EndDialog(IDCANCEL);
}

}  // namespace tonarium
