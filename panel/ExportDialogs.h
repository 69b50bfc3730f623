// Export Audio's two small dialogs: how long a file to write, and the render
// itself, on a worker thread, with its progress and a way to stop it.
#pragma once

#include "mix/Scene.h"
#include "dialog/DialogEx.h"
#include "render/Render.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tonarium {

constexpr int kDefaultExportMinutes = 10;
constexpr int kMaxExportMinutes = 1440;

class ExportLengthDialog : public CDialogEx {
public:
    ExportLengthDialog();

    bool OnInitDialog() override;
    void OnOK() override;

    int Minutes() const { return m_minutes; }

private:
    int m_minutes = kDefaultExportMinutes;
};

class ExportProgressDialog : public CDialogEx {
public:
    ExportProgressDialog(Scene scene, std::int64_t samples, std::string path);
    ~ExportProgressDialog() override;

    // Starts the render and shows the dialog until it ends or is cancelled,
    // then waits for the worker: a cancelled render leaves no file. A render
    // that ends before it has written anything (refused: no room, a folder,
    // a place that cannot be written) shows no dialog at all, so its reason
    // comes at once.
    void Run();
    const RenderResult& Result() const { return m_result; }

    bool OnInitDialog() override;
    void OnTimer(std::uintptr_t id) override;
    void OnOK() override {}  // Enter must not leave the render running unwatched
    void OnCancel() override;

private:
    void Join();
    void Notify();

    Scene m_scene;
    std::int64_t m_samples;
    std::string m_path;
    std::thread m_worker;
    std::atomic<int> m_stop{0};
    std::atomic<int> m_permille{0};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_writing{false};  // the first samples are on their way
    std::mutex m_mutex;                  // with m_changed: m_writing or m_done became true
    std::condition_variable m_changed;
    RenderResult m_result;  // written by the worker, read after Join
};

}  // namespace tonarium
