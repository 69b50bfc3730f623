// The mixer panel: every decision the window makes, written once against the
// small dialog base so that each window backend only delivers events.
#pragma once

#include "engine/ArpClock.h"
#include "engine/DACBuffer.h"
#include "engine/Scales.h"
#include "mix/Scene.h"
#include "mix/Settings.h"
#include "dialog/DialogEx.h"
#include "panel/ExportDialogs.h"
#include "panel/Session.h"
#include "res/resource.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern OBJ_DACBuffer g_DACBuffer;

constexpr std::uintptr_t kArpTimerId = 102;
constexpr std::uintptr_t kSleepTimerId = 103;
constexpr std::uintptr_t kSaveTimerId = 104;
constexpr std::uintptr_t kTimelineTimerId = 105;

namespace tonarium {

class TimelineRun;

// The panel's menu commands. Multiples of 16 below 0xF000, as the Windows
// system menu wants of the entries a program adds to it.
constexpr int kMenuPlayPause = 0x1000;
constexpr int kMenuOpenMix = 0x1010;
constexpr int kMenuSaveMix = 0x1020;
constexpr int kMenuExportAudio = 0x1030;
constexpr int kMenuStartWithLastMix = 0x1040;
// While a timeline runs: where it stands (disabled), and its stop.
constexpr int kMenuTimelineStatus = 0x1050;
constexpr int kMenuStopTimeline = 0x1060;
constexpr int kMenuSleepOff = 0x1100;
constexpr int kMenuSuspendAfterSleep = 0x1200;
// The noise colours' choices: colour c is kMenuNoiseColour + 16 c.
constexpr int kMenuNoiseColour = 0x1300;
// The beat's choices: Off; kind k at kMenuBeatKind + 16 k; rate i of
// kBeatRates at kMenuBeatRate + 16 i; a rate typed in.
constexpr int kMenuBeatOff = 0x1400;
constexpr int kMenuBeatKind = 0x1410;
constexpr int kMenuBeatRate = 0x1480;
constexpr int kMenuBeatOtherRate = 0x14F0;
struct BeatRateEntry {
    int tenths;  // of a hertz
    const char* title;
};
inline constexpr BeatRateEntry kBeatRates[] = {{20, "2 Hz (delta)"}, {60, "6 Hz (theta)"},  {100, "10 Hz (alpha)"},
                                               {140, "14 Hz"},       {200, "20 Hz (beta)"}, {400, "40 Hz (gamma)"}};
// The rate a kind chosen while the beat is off turns it on at, until the
// panel has used one.
constexpr int kFirstBeatTenths = 100;
// The sleep timer's choices; the command of choice i is kMenuSleepOff + 16 (i + 1).
inline constexpr int kSleepMinutes[] = {15, 30, 45, 60, 90, 120};
// The glide to silence at the end of a sleep timer: 600 steps of a tenth of a second.
constexpr int kSleepFadeSteps = 600;
// While a timeline runs, the controls catch up with the engine this often.
constexpr unsigned kTimelineFollowMs = 200;
// The last mix is written this long after the change that ended a burst of them.
constexpr unsigned kSaveDelayMs = 3000;
// In the configuration folder.
inline constexpr char kLastMixFile[] = "last.tonmix";
inline constexpr char kSettingsFile[] = "settings.toml";

}  // namespace tonarium

namespace tonarium {

// Control ids by tone index. The ids of a column are not consecutive.
inline constexpr int kToneFaderIds[kToneCount] = {IDC_TONE_1, IDC_TONE_2, IDC_TONE_3, IDC_TONE_4, IDC_TONE_5,
                                                  IDC_TONE_6, IDC_TONE_7, IDC_TONE_8, IDC_TONE_9};
inline constexpr int kArpBoxIds[kToneCount] = {IDC_ARP_1, IDC_ARP_2, IDC_ARP_3, IDC_ARP_4, IDC_ARP_5,
                                               IDC_ARP_6, IDC_ARP_7, IDC_ARP_8, IDC_ARP_9};
inline constexpr int kFreqEditIds[kToneCount] = {IDC_FREQ_1, IDC_FREQ_2, IDC_FREQ_3, IDC_FREQ_4, IDC_FREQ_5,
                                                 IDC_FREQ_6, IDC_FREQ_7, IDC_FREQ_8, IDC_FREQ_9};

// The window thread's own pseudo-random sequence, which Random draws from.
// Each thread has its own, as with the C run-time's rand.
NoiseGenerator& WindowThreadRandom();

}  // namespace tonarium

// The arpeggio timer step's memory of what it last applied; -1 is a value no
// fader produces, so the first tick always restarts the timer and draws marks.
extern int g_nLastArpSpeed;
extern int g_nLastArpLevel;
extern int g_nLastMarkedTone;

class CTonariumDlg : public CDialogEx {
public:
    CTonariumDlg();
    ~CTonariumDlg() override;

    bool OnInitDialog() override;
    bool PreTranslateMessage(MSG* pMsg) override;
    // Losing the activation ends every tone key play holds.
    void OnActivate(bool active) override;
    void OnOK() override;
    void OnCancel() override;

    // Message map: routes each generic notification to its handler by id.
    void OnCustomDraw(int id) override;
    void OnClicked(int id) override;
    void OnEditChange(int id) override;
    void OnSelChange(int id) override;
    void OnTimer(std::uintptr_t nIDEvent) override;

    void RefreshControls();
    void UpdateTimingLabels();

    void OnTrackbarCustomDraw(int id);
    void OnArpBoxClicked(int id);
    void OnFrequencyChange(int id);
    void OnScaleChange();
    void OnDefault();
    void OnZero();
    void OnRandom();
    void OnDelayFromArp();
    void OnDonate();

    // Puts the timer step back to what a new process starts with.
    static void ResetArpTimerState();

    // The panel's own menu: mix files, export and the sleep timer.
    std::vector<tonarium::MenuItem> GetMenuItems() override;
    void OnMenuCommand(int id) override;
    void OnMediaKey(tonarium::MediaKey key) override;
    void OnWindowGone() override;
    // Closing the panel while an export runs cancels the export and ends the program.
    void OnCloseWhileBlocked() override;
    // A request of the desktop's media controls, on the window thread.
    void OnPlayerCommand(tonarium::desktop::PlayerCommand command);
    // The engine's sounding state may have changed (posted from its thread).
    void OnSoundingChanged();
    void OnOpenMix();
    void OnSaveMix();
    void OnExportAudio();
    // Starts the sleep timer for `minutes`, or stops it and any glide with 0.
    // A timeline plays on beside it until its glide, which takes the levels
    // over from where the timeline stands and ends it.
    void SetSleepTimer(int minutes);
    void OnSleepTick();
    // Pause glides to silence and rests the device; the faders stay.
    void SetPaused(bool paused);
    // Opens a mix file as Open Mix does once it has the name, and plays its
    // timeline if it has one; false, having said why, when it cannot be read.
    bool OpenMix(const std::string& path);
    // Ends a running timeline where it stands: the engine keeps what it
    // wrote last and the controls show it, all but `except`, the control a
    // person is moving.
    void StopTimeline(int except = 0);

    // What the panel shows, as a complete mix.
    tonarium::Scene PanelScene();
    // Sets every control to `full` (every field set) as the user would, so the
    // engine hears it through the controls' own paths. `named` is the mix as
    // given: its scale, if any, shows in the list.
    void ApplyScene(const tonarium::Scene& full, const tonarium::Scene& named);

    // How long a second of the sleep timer lasts; tests shorten it.
    static void SetSleepSecondMs(unsigned ms);

    // Set before the panel runs. The desktop's side of a long session; none
    // by default.
    static void SetSessionFactory(tonarium::SessionFactory factory);
    // Where the panel keeps its settings and last mix; empty (the default):
    // it keeps nothing.
    void SetConfigFolder(const std::string& folder) { m_configFolder = folder; }
    // A mix to open at start, as Open Mix does (the command line's file).
    void SetMixToOpen(const std::string& path) { m_mixToOpen = path; }
    const tonarium::Settings& GetSettings() const { return m_settings; }
    // The open mix's file; empty when none.
    const std::string& MixPath() const { return m_mixPath; }

    int m_nKeyVolume = 500;

private:
    // Ends a tone key play held, as its key-up does.
    void ReleaseKeyTone(int tone);
    // Sets a fader from the panel's own code (a mix, the sleep glide): its
    // paint then does not count as the user moving it.
    void SetFaderQuietly(int id, int pos);
    // Shows a position the engine holds already: its paint writes nothing.
    void ShowFaderQuietly(int id, int pos);
    // A person moved or clicked something (`control`; 0: a menu's choice): a
    // running sleep timer ends, and so does a running timeline.
    void OnUserChange(int control = 0);
    // The timeline's block plan, given to the engine, from the state it plays now.
    void StartTimeline(const tonarium::Scene& mix);
    void OnTimelineTick();
    // The controls as the engine plays now, all but `except`; the engine is
    // not written.
    void FollowEngine(int except = 0);
    // A fader's position changed by a person and not painted yet.
    bool MovedUnpainted(int id) const;
    // The arpeggio timer at the period of the engine's speed, in place of
    // `firing`, the timer that ticked.
    void FollowArpSpeed(std::uintptr_t firing = kArpTimerId);
    std::string TimelineText() const;
    void StopSleepTimer();
    // Carries a position into the engine, as the fader's paint does.
    void FaderToEngine(int id, int pos);
    // Zero's state, written to the engine at once.
    void ZeroQuietly();
    // After a handler: a resting device hears the change, and the desktop
    // hears whether sound plays and what the player shows.
    void AfterChange();
    void KeepArpTimer();
    void UpdateSounding();
    void PublishStatus();
    void ScheduleSave();
    void ShowNoiseColour();
    // The user's choice of beat, heard at once; a rate of 0 turns it off.
    void SetBeat(int tenths, int kind);
    void OnOtherBeatRate();
    void SaveLastMix();
    // Writes the settings; a failure is shown, or only noted on stderr
    // `quietly` (for what the panel keeps by itself: a folder, its place).
    void SaveSettings(bool quietly = false);
    // A file dialog that starts where the last one's file was, and remembers
    // where this one's is.
    std::string AskFile(bool save, const std::string& title, const std::vector<tonarium::FileType>& types);
    // Keeps where the window is, for the next start.
    void KeepWindowPlace();
    void StartSession();
    void OpenAtStart();

    std::unique_ptr<tonarium::Session> m_session;
    tonarium::desktop::PlayerStatus m_published;
    bool m_soundingTold = false;
    std::string m_configFolder, m_mixToOpen, m_mixPath;
    tonarium::Settings m_settings;
    std::string m_savedMixText;  // what last.tonmix holds, as written or read
    // From the sleep timer's glide until the user's next change, the mix
    // remembered is the one from before the glide, not its silence.
    bool m_keepRemembered = false;
    int m_shownNoiseColour = tonarium::kWhiteNoise;      // what the noise fader's caption says
    bool m_arpTimerOn = false;                           // the arpeggio timer is set
    int m_lastBeatTenths = tonarium::kFirstBeatTenths;   // the rate a kind chosen while off turns on at
    tonarium::ExportProgressDialog* m_export = nullptr;  // while an export runs
    bool m_closeAfterExport = false;
    bool m_started = false;  // past start-up: changes from now on are kept
    bool m_saveDue = false;
    std::string m_neighboursOf;  // the mix whose neighbours m_published tells of

    int m_sleepMinutes = 0;         // the chosen time; 0: off
    int m_sleepSecondsLeft = 0;     // until the glide starts
    int m_fadeStep = -1;            // of kSleepFadeSteps while gliding; -1: not gliding
    std::map<int, int> m_fadeFrom;  // fader id -> its value when the glide began
    std::map<int, int> m_quietPos;  // fader id -> a position the panel set itself
    std::map<int, int> m_drawnPos;  // fader id -> the position its last paint showed
    bool m_applying = false;        // edits written by the panel itself, not typed
    bool m_following = false;       // edits showing the engine, which they must not write
    // The timeline playing, shared with the engine's block plan; null when none runs.
    std::shared_ptr<tonarium::TimelineRun> m_timeline;
    // The mix last opened with a timeline, as its file has it, while nobody
    // has changed what it plays: Export Audio renders it from its start.
    std::optional<tonarium::Scene> m_timelineMix;
    std::set<int> m_keyTones;  // the tones key play holds: pressed, not yet released
};
