// Export Audio's two small dialogs: how long a file to write, and the render
// itself, on a worker thread, with its progress and a way to stop it.
#pragma once

#include "mix/Scene.h"
#include "panel/DialogEx.h"
#include "render/Render.h"

#include <atomic>
#include <cstdint>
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

    // Shows the dialog until the render ends or is cancelled, and waits for
    // the worker: a cancelled render leaves no file.
    void Run();
    const RenderResult& Result() const { return m_result; }

    bool OnInitDialog() override;
    void OnTimer(std::uintptr_t id) override;
    void OnOK() override {}  // Enter must not leave the render running unwatched
    void OnCancel() override;

private:
    void Join();

    Scene m_scene;
    std::int64_t m_samples;
    std::string m_path;
    std::thread m_worker;
    std::atomic<int> m_stop{0};
    std::atomic<int> m_permille{0};
    std::atomic<bool> m_done{false};
    RenderResult m_result;  // written by the worker, read after Join
};

}  // namespace tonarium
