/*
 * Ties a session to the desktop module: player status goes out to the media controls, which get
 * the command callback, and the sounding state goes to the sleep guard.
 */
#include "app/DesktopSession.h"

#include <utility>

namespace tonarium {
namespace {

class DesktopSession final : public Session {
public:
    // The posting lambda holds the window by reference, so the window must outlive the media
    // controls and any copy they keep of it.
    DesktopSession(DialogBackend& window, const desktop::PlayerStatus& initial,
                   std::function<void(desktop::PlayerCommand)> command)
        : m_guard(desktop::SleepGuard::Start()),
          m_media(desktop::MediaControls::Start(
              initial, std::move(command), [&window](std::function<void()> task) { window.Post(std::move(task)); })) {}

    void PlayerChanged(const desktop::PlayerStatus& status) override {
        // With no media controls the status is dropped, while the sleep guard still works.
        if (m_media) m_media->Update(status);
    }
    void SetSounding(bool sounding) override { m_guard->SetSounding(sounding); }
    void Suspend() override { m_guard->Suspend(); }

private:
    std::unique_ptr<desktop::SleepGuard> m_guard;
    std::unique_ptr<desktop::MediaControls> m_media;
};

}  // namespace

SessionFactory DesktopSessionFactory() {
    return [](DialogBackend& window, const desktop::PlayerStatus& initial,
              std::function<void(desktop::PlayerCommand)> command) -> std::unique_ptr<Session> {
        return std::make_unique<DesktopSession>(window, initial, std::move(command));
    };
}

}  // namespace tonarium
