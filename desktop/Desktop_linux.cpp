/*
 * Supplies Start methods without any effect on the desktop: the media controls come back null, the
 * sleep guard as an object that ignores its calls.
 */
#include "desktop/Desktop.h"

namespace tonarium::desktop {
namespace {
class NoGuard final : public SleepGuard {
public:
    void SetSounding(bool) override {}
    void Suspend() override {}
};
}  // namespace

std::unique_ptr<MediaControls> MediaControls::Start(const PlayerStatus&, std::function<void(PlayerCommand)>, Post) {
    return nullptr;
}
std::unique_ptr<SleepGuard> SleepGuard::Start() { return std::make_unique<NoGuard>(); }
}  // namespace tonarium::desktop
