#include "panel/TonariumDlg.h"

#include "platform/Escape.h"
#include "mix/MixFile.h"
#include "mix/Settings.h"
#include "mix/Timeline.h"
#include "panel/BeatRateDialog.h"
#include "panel/ExportDialogs.h"
#include "render/Render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#ifndef TONARIUM_SITE
#define TONARIUM_SITE "https://www.tonarium.example"  // the build normally sets it
#endif

using tonarium::ArpTimerRequestMs;
using tonarium::DialogBackend;
using tonarium::FileType;
using tonarium::kArpBoxIds;
using tonarium::kBeatRates;
using tonarium::kDefaultScaleRow;
using tonarium::kFreqEditIds;
using tonarium::kMenuBeatKind;
using tonarium::kMenuBeatOff;
using tonarium::kMenuBeatOtherRate;
using tonarium::kMenuBeatRate;
using tonarium::kMenuExportAudio;
using tonarium::kMenuNoiseColour;
using tonarium::kMenuOpenMix;
using tonarium::kMenuPlayPause;
using tonarium::kMenuSaveMix;
using tonarium::kMenuSleepOff;
using tonarium::kMenuStartWithLastMix;
using tonarium::kMenuStopTimeline;
using tonarium::kMenuSuspendAfterSleep;
using tonarium::kScaleCount;
using tonarium::kScaleTable;
using tonarium::kSleepFadeSteps;
using tonarium::kSleepMinutes;
using tonarium::kToneFaderIds;
using tonarium::MenuItem;
using tonarium::NoiseGenerator;
using tonarium::Number;
using tonarium::NumberSetting;
using tonarium::ScaleRow;
using tonarium::Scene;
using tonarium::SettingOf;
using tonarium::WindowThreadRandom;
using tonarium::desktop::PlayerCommand;
using tonarium::desktop::PlayerStatus;

int g_nLastArpSpeed = -1;
int g_nLastArpLevel = -1;
int g_nLastMarkedTone = -1;

NoiseGenerator& tonarium::WindowThreadRandom() {
    thread_local NoiseGenerator generator;
    return generator;
}

namespace {

constexpr char kCaption[] = "Freeware Tonarium Mixer - V1.03 - " TONARIUM_SITE;
constexpr char kDonateUrl[] = TONARIUM_SITE "/tonarium/donate.htm";

// Vertical faders carry 1000 - position: the top is the loudest, fastest or longest.
constexpr int kFaderTop = 1000;

// A fader for one of the mix's number settings; the setting's row says what
// it sets, how Random draws it and whether the sleep timer glides it.
struct EffectFader {
    int id;
    Number setting;
    int minPos;   // the top: the echo delay stops at 999 ms, one below the others
    bool timing;  // its value shows in a timing label
};
// In panel order, which is also the order every routine walks them and the
// order Random draws them in.
constexpr EffectFader kEffectFaders[] = {
    {IDC_ARP_SPEED, Number::ArpSpeed, 0, true},   {IDC_ARP_LEVEL, Number::ArpLevel, 0, false},
    {IDC_ECHO_DELAY, Number::EchoDelay, 1, true}, {IDC_ECHO_LEVEL, Number::EchoLevel, 0, false},
    {IDC_WHITE_NOISE, Number::Noise, 0, false},
};

tonarium::Relaxed<int>& EngineField(Number n) { return g_DACBuffer.*SettingOf(n).field; }
tonarium::Relaxed<int>& EngineField(const EffectFader& f) { return EngineField(f.setting); }

// The settings the menu chooses: the engine alone holds them, no control.
constexpr Number kMenuSettings[] = {Number::NoiseColour, Number::Beat, Number::BeatKind};

struct KeyRow {
    unsigned vk;
    int tone;
};
constexpr KeyRow kKeyMap[] = {
    {0x41, 0}, {0x53, 1}, {0x44, 2}, {0x46, 3}, {0x47, 4}, {0x48, 5}, {0x4A, 6}, {0x4B, 7}, {0x4C, 8},
};

int ToneOf(const int (&ids)[kToneCount], int id) {
    for (int i = 0; i < kToneCount; ++i)
        if (ids[i] == id) return i;
    return -1;
}

const EffectFader* EffectFaderOf(int id) {
    for (const EffectFader& f : kEffectFaders)
        if (f.id == id) return &f;
    return nullptr;
}

int KeyTone(std::uintptr_t vk) {
    for (const KeyRow& row : kKeyMap)
        if (row.vk == vk) return row.tone;
    return -1;
}

// The whole part of a frequency, as the low 32 bits of that integer; an edit
// shows whole hertz only. fmod keeps this exact and free of overflow.
unsigned WholeHertz(double hz) {
    const double whole = std::trunc(hz);
    if (!std::isfinite(whole)) return 0;
    double low = std::fmod(whole, 4294967296.0);
    if (low < 0) low += 4294967296.0;
    return static_cast<unsigned>(low);
}

std::string Format(const char* format, int value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Runs `f` when the scope ends, however it ends.
template <class F>
class AtExit {
public:
    explicit AtExit(F f) : m_f(std::move(f)) {}
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;
    ~AtExit() { m_f(); }

private:
    F m_f;
};

}  // namespace

CTonariumDlg::CTonariumDlg() : CDialogEx(IDD_TONARIUM_DIALOG) {}

CTonariumDlg::~CTonariumDlg() { OnWindowGone(); }

void CTonariumDlg::ResetArpTimerState() {
    g_nLastArpSpeed = -1;
    g_nLastArpLevel = -1;
    g_nLastMarkedTone = -1;
}

bool CTonariumDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    Backend().SetIcon(true);
    Backend().SetIcon(false);
    Backend().SetWindowText(kCaption);
    for (const ScaleRow& scale : kScaleTable) Backend().AddString(IDC_SCALE, scale.name);
    Backend().SelectString(IDC_SCALE, kScaleTable[kDefaultScaleRow].name);
    WindowThreadRandom().state = static_cast<std::uint32_t>(std::time(nullptr));
    m_shownNoiseColour = tonarium::kWhiteNoise;  // a new window shows the template's caption
    RefreshControls();
    KeepArpTimer();
    OpenAtStart();
    std::optional<tonarium::WindowPlace> place;
    if (m_settings.windowX && m_settings.windowY)
        place = tonarium::WindowPlace{*m_settings.windowX, *m_settings.windowY};
    Backend().PlaceWindow(place);
    StartSession();
    AfterChange();
    return true;
}

void CTonariumDlg::RefreshControls() {
    DialogBackend& ui = Backend();
    for (int id : kToneFaderIds) ui.SetTrackbarRange(id, 0, kFaderTop);
    for (const EffectFader& f : kEffectFaders) ui.SetTrackbarRange(f.id, f.minPos, kFaderTop);
    ui.SetTrackbarRange(IDC_KEY_VOLUME, 0, 1000);

    for (int i = 0; i < kToneCount; ++i) ui.SetTrackbarPos(kToneFaderIds[i], kFaderTop - g_DACBuffer.m_nToneLevel[i]);
    for (const EffectFader& f : kEffectFaders) ui.SetTrackbarPos(f.id, kFaderTop - EngineField(f));

    m_nKeyVolume = 500;
    ui.SetTrackbarPos(IDC_KEY_VOLUME, m_nKeyVolume);

    // Each write reads itself back through OnFrequencyChange, so afterwards
    // every frequency is the whole number its edit shows.
    for (int i = 0; i < kToneCount; ++i) ui.SetDlgItemInt(kFreqEditIds[i], WholeHertz(g_DACBuffer.m_dFrequency[i]));

    for (int i = 0; i < kToneCount; ++i) ui.SetCheck(kArpBoxIds[i], g_DACBuffer.m_bArpEnable[i]);

    UpdateTimingLabels();
    ShowNoiseColour();
}

// The noise fader's caption names the colour it plays; the template's is white's.
void CTonariumDlg::ShowNoiseColour() {
    static constexpr const char* kCaptions[] = {"White\nNoise", "Pink\nNoise", "Brown\nNoise"};
    const int colour = std::clamp<int>(g_DACBuffer.m_nNoiseColour, tonarium::kWhiteNoise, tonarium::kBrownNoise);
    if (colour == m_shownNoiseColour) return;
    m_shownNoiseColour = colour;
    Backend().SetLabelOf(IDC_WHITE_NOISE, kCaptions[colour]);
}

void CTonariumDlg::UpdateTimingLabels() {
    Backend().SetDlgItemText(IDC_ARP_PERIOD_TEXT, Format("1/%d ms", ArpTimerRequestMs(g_DACBuffer.m_nArpSpeed)));
    Backend().SetDlgItemText(IDC_ECHO_DELAY_TEXT, Format("%d ms", g_DACBuffer.m_nEchoDelayMs));
}

void CTonariumDlg::OnCustomDraw(int id) {
    OnTrackbarCustomDraw(id);
    AfterChange();
}

void CTonariumDlg::OnClicked(int id) {
    const AtExit after([this] { AfterChange(); });
    if (id != IDOK && id != IDCANCEL) OnUserChange(id);
    switch (id) {
        case IDOK: OnOK(); return;
        case IDC_ZERO: OnZero(); return;
        case IDC_DONATE: OnDonate(); return;
        case IDC_RANDOM: OnRandom(); return;
        case IDC_DELAY_FROM_ARP: OnDelayFromArp(); return;
        case IDC_DEFAULT: OnDefault(); return;
        default: break;
    }
    if (ToneOf(kArpBoxIds, id) >= 0) {
        OnArpBoxClicked(id);
        return;
    }
    CDialogEx::OnClicked(id);
}

void CTonariumDlg::OnEditChange(int id) {
    if (m_following) return;
    if (!m_applying) OnUserChange(id);
    if (ToneOf(kFreqEditIds, id) >= 0) OnFrequencyChange(id);
    if (!m_applying) AfterChange();
}

void CTonariumDlg::OnSelChange(int id) {
    OnUserChange(id);
    if (id == IDC_SCALE) OnScaleChange();
    AfterChange();
}

// Every paint of a trackbar, whatever caused it, carries its position into
// the engine; nothing else reads a trackbar.
void CTonariumDlg::OnTrackbarCustomDraw(int id) {
    // A position the panel did not set itself is the user's move.
    const int pos = Backend().GetTrackbarPos(id);
    if (const auto quiet = m_quietPos.find(id); quiet != m_quietPos.end() && quiet->second == pos)
        m_quietPos.erase(quiet);
    else if (const auto drawn = m_drawnPos.find(id); drawn != m_drawnPos.end() && drawn->second != pos)
        OnUserChange(id);
    m_drawnPos[id] = pos;
    // A timeline writes only what it changes, so a paint that showed a
    // position it has since moved on from would stick: while one runs, only
    // a person's move (which stops it) writes the engine.
    if (!m_timeline) FaderToEngine(id, pos);
}

void CTonariumDlg::FaderToEngine(int id, int pos) {
    if (id == IDC_KEY_VOLUME) {
        m_nKeyVolume = pos;
        return;
    }
    if (const int tone = ToneOf(kToneFaderIds, id); tone >= 0) {
        g_DACBuffer.m_nToneLevel[tone] = kFaderTop - pos;
        return;
    }
    if (const EffectFader* f = EffectFaderOf(id)) {
        EngineField(*f) = kFaderTop - pos;
        if (f->timing) UpdateTimingLabels();
    }
}

void CTonariumDlg::OnArpBoxClicked(int id) {
    if (const int tone = ToneOf(kArpBoxIds, id); tone >= 0) g_DACBuffer.m_bArpEnable[tone] = Backend().IsChecked(id);
}

void CTonariumDlg::OnFrequencyChange(int id) {
    const int tone = ToneOf(kFreqEditIds, id);
    if (tone < 0) return;
    // A pasted minus sign must not give the mixer a negative frequency.
    const int hz = Backend().GetDlgItemInt(id);
    g_DACBuffer.m_dFrequency[tone] = hz < 0 ? 0.0 : static_cast<double>(hz);
}

void CTonariumDlg::OnScaleChange() {
    const int row = Backend().GetCurSel(IDC_SCALE);
    if (row < 0 || row >= kScaleCount) return;
    for (int i = 0; i < kToneCount; ++i) g_DACBuffer.m_dFrequency[i] = kScaleTable[row].frequency[i];
    RefreshControls();
}

void CTonariumDlg::OnDefault() {
    g_DACBuffer.SetDefaults();
    m_lastBeatTenths = tonarium::kFirstBeatTenths;
    Backend().SelectString(IDC_SCALE, kScaleTable[kDefaultScaleRow].name);
    RefreshControls();
}

void CTonariumDlg::OnZero() {
    DialogBackend& ui = Backend();
    for (int id : kToneFaderIds) ui.SetTrackbarPos(id, kFaderTop);
    for (const EffectFader& f : kEffectFaders) ui.SetTrackbarPos(f.id, kFaderTop);
    for (int id : kArpBoxIds) ui.SetCheck(id, false);
    // A box set from code sends no click, so the engine is told directly.
    for (int i = 0; i < kToneCount; ++i) g_DACBuffer.m_bArpEnable[i] = false;
    UpdateTimingLabels();
}

void CTonariumDlg::OnRandom() {
    DialogBackend& ui = Backend();
    NoiseGenerator& rnd = WindowThreadRandom();
    for (int id : kToneFaderIds) ui.SetTrackbarPos(id, kFaderTop - rnd.Next() % 200);
    for (const EffectFader& f : kEffectFaders) {
        const NumberSetting& row = SettingOf(f.setting);
        const int draw = rnd.Next() % row.randomSpan;
        const int value = row.randomFromTop ? kFaderTop - draw : draw;
        ui.SetTrackbarPos(f.id, kFaderTop - value);
    }
    for (int i = 0; i < kToneCount; ++i) {
        ui.SetCheck(kArpBoxIds[i], rnd.Next() % 2 != 0);
        // Setting a box sends no click; without this the arpeggiator would go
        // on picking tones the boxes no longer show.
        g_DACBuffer.m_bArpEnable[i] = ui.IsChecked(kArpBoxIds[i]);
    }
}

void CTonariumDlg::FollowArpSpeed(std::uintptr_t firing) {
    const int speed = g_DACBuffer.m_nArpSpeed;
    if (speed == g_nLastArpSpeed || g_DACBuffer.IsPaused()) return;
    g_nLastArpSpeed = speed;
    Backend().KillTimer(firing);
    // The window system raises a request below its floor, as ArpPeriodMs does.
    Backend().SetTimer(kArpTimerId, static_cast<unsigned>(ArpTimerRequestMs(speed)));
}

void CTonariumDlg::OnDelayFromArp() {
    g_DACBuffer.m_nEchoDelayMs = (4 * ArpTimerRequestMs(g_DACBuffer.m_nArpSpeed)) / 3;
    RefreshControls();
}

// Without a browser the click would do nothing a person can see; the address
// lets them go there some other way.
void CTonariumDlg::OnDonate() {
    if (!Backend().OpenUrl(kDonateUrl))
        Backend().ShowMessage(std::string("No web browser could be opened. The donation page is at\n\n") + kDonateUrl,
                              false);
}

void CTonariumDlg::OnTimer(std::uintptr_t nIDEvent) {
    const AtExit after([this] { AfterChange(); });
    if (nIDEvent == kSleepTimerId) {
        OnSleepTick();
        return;
    }
    if (nIDEvent == kSaveTimerId) {
        Backend().KillTimer(kSaveTimerId);
        SaveLastMix();
        return;
    }
    if (nIDEvent == kTimelineTimerId) {
        OnTimelineTick();
        return;
    }
    DialogBackend& ui = Backend();
    FollowArpSpeed(nIDEvent);

    const int level = g_DACBuffer.m_nArpLevel;
    if (level != g_nLastArpLevel) {
        g_nLastArpLevel = level;
        ui.SetTrackbarSelection(IDC_ARP_LEVEL, kFaderTop - level, kFaderTop);
        ui.RedrawNow(IDC_ARP_LEVEL);
    }

    const int tone = NextArpTone(g_DACBuffer);

    if (g_nLastMarkedTone >= 0 && g_nLastMarkedTone < kToneCount) {
        ui.SetTrackbarSelection(kToneFaderIds[g_nLastMarkedTone], kFaderTop, kFaderTop);
        ui.RedrawNow(kToneFaderIds[g_nLastMarkedTone]);
    }
    if (tone >= 0 && tone < kToneCount) {
        ui.SetTrackbarSelection(kToneFaderIds[tone], kFaderTop - g_DACBuffer.m_nArpLevel, kFaderTop);
        ui.RedrawNow(kToneFaderIds[tone]);
    }
    g_nLastMarkedTone = tone;
    CDialogEx::OnTimer(nIDEvent);
}

// Key play moves the tone's own fader; its paint tells the engine, as for
// any other fader move. It is for plain letters, shifted or not: with Ctrl a
// letter is a control's own shortcut (select all, copy, paste, undo in an
// edit), and with Alt it comes as a system key.
bool CTonariumDlg::PreTranslateMessage(MSG* pMsg) {
    const bool down = pMsg->message == WM_KEYDOWN;
    if (down || pMsg->message == WM_KEYUP) {
        if (const int tone = KeyTone(pMsg->wParam); tone >= 0) {
            if (!down) {
                // A release ends only what key play holds: the press of Ctrl+A
                // went to the edit, and a fader set by hand stays.
                if (m_keyTones.erase(tone) == 0) return CDialogEx::PreTranslateMessage(pMsg);
                ReleaseKeyTone(tone);
                return true;
            }
            if (Backend().IsKeyDown(VK_CONTROL)) return CDialogEx::PreTranslateMessage(pMsg);
            OnUserChange(kToneFaderIds[tone]);
            m_keyTones.insert(tone);
            Backend().SetTrackbarPos(kToneFaderIds[tone], kFaderTop - m_nKeyVolume);
            return true;
        }
    }
    return CDialogEx::PreTranslateMessage(pMsg);
}

void CTonariumDlg::ReleaseKeyTone(int tone) {
    OnUserChange(kToneFaderIds[tone]);
    Backend().SetTrackbarPos(kToneFaderIds[tone], kFaderTop);
}

// The key-ups of keys held now go to the window that takes over, so every
// tone key play holds ends here, as its key-up would end it. The engine hears
// it at once: a window going out of sight (minimised) paints no more.
void CTonariumDlg::OnActivate(bool active) {
    if (active || m_keyTones.empty() || !GetBackend()) return;
    for (int tone : std::exchange(m_keyTones, {})) {
        ReleaseKeyTone(tone);
        FaderToEngine(kToneFaderIds[tone], kFaderTop);
    }
    AfterChange();
}

// Enter must not close the panel.
void CTonariumDlg::OnOK() {}

// However the panel is closed, the mix and the window's place are kept first.
void CTonariumDlg::OnCancel() {
    KeepWindowPlace();
    if (m_timeline) {
        // The mix kept is where the timeline stands.
        FollowEngine();
        ScheduleSave();
    }
    SaveLastMix();
    CDialogEx::OnCancel();
}

// --- The panel's menu: pause, mix files, export, the sleep timer -------------

namespace {

const std::vector<FileType> kMixFileTypes = {{"Mix files", "tonmix"}};
// What Export Audio offers, of what this build can write.
const std::vector<FileType> kAudioFileTypes = {
    {"WAV audio", "wav"}, {"FLAC audio", "flac"}, {"Ogg Vorbis audio", "ogg"}};
unsigned g_sleepSecondMs = 1000;
tonarium::SessionFactory g_sessionFactory;

// The engine tells of a change of its sounding state from its own thread;
// the window that listens is reached through this, under its lock.
std::mutex g_listenerMutex;
CTonariumDlg* g_listener = nullptr;

void OnEngineSoundingChanged() {
    std::lock_guard lock(g_listenerMutex);
    if (!g_listener || !g_listener->GetBackend()) return;
    CTonariumDlg* panel = g_listener;
    g_listener->GetBackend()->Post([panel] {
        std::lock_guard again(g_listenerMutex);
        if (g_listener == panel) panel->OnSoundingChanged();
    });
}

// The faders the sleep timer glides to silence.
std::vector<int> SleepGlideFaders() {
    std::vector<int> ids(std::begin(kToneFaderIds), std::end(kToneFaderIds));
    for (const EffectFader& f : kEffectFaders)
        if (SettingOf(f.setting).sleepGlide) ids.push_back(f.id);
    return ids;
}

// The folder `path` is in, as a file dialog can start there: a root keeps
// its separator ("/", "C:\\"); empty when the path names no folder.
std::string FolderOf(const std::string& path) {
#ifdef _WIN32
    const auto cut = path.find_last_of("/\\");
    const bool root = cut != std::string::npos && (cut == 0 || path[cut - 1] == ':');
#else
    const auto cut = path.find_last_of('/');
    const bool root = cut == 0;
#endif
    if (cut == std::string::npos) return {};
    return path.substr(0, root ? cut + 1 : cut);
}

// "a.b, c.d or e.f" of the types' extensions.
std::string ExtensionList(const std::vector<FileType>& types) {
    std::string list;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0) list += i + 1 == types.size() ? " or " : ", ";
        list += "." + types[i].extension;
    }
    return list;
}

std::string JoinPath(const std::string& folder, const char* name) {
#ifdef _WIN32
    return folder + "\\" + name;
#else
    return folder + "/" + name;
#endif
}

// A mix's name as the media controls show it: its file name without the
// folder and the extension.
std::string MixTitle(const std::string& path) {
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    return name.empty() ? "Tonarium Mixer" : name;
}

}  // namespace

void CTonariumDlg::SetSleepSecondMs(unsigned ms) { g_sleepSecondMs = ms > 0 ? ms : 1000; }

void CTonariumDlg::SetSessionFactory(tonarium::SessionFactory factory) { g_sessionFactory = std::move(factory); }

namespace {
constexpr const char* kNoiseColourTitles[] = {"White", "Pink", "Brown"};
constexpr const char* kBeatKindTitles[] = {"Binaural", "Isochronic"};

int BeatKindPlaying() {
    return std::clamp<int>(g_DACBuffer.m_nBeatKind, tonarium::kBinauralBeat, tonarium::kIsochronicBeat);
}
}  // namespace

std::vector<MenuItem> CTonariumDlg::GetMenuItems() {
    MenuItem sleep{0, "Sleep Timer", false, {{kMenuSleepOff, "Off", m_sleepMinutes == 0, {}}}};
    for (std::size_t i = 0; i < std::size(kSleepMinutes); ++i) {
        const int minutes = kSleepMinutes[i];
        std::string text = Format("%d minutes", minutes);
        const bool running = minutes == m_sleepMinutes;
        if (running && m_fadeStep >= 0)
            text += " (fading out)";
        else if (running)
            text += Format(" (%d left)", (m_sleepSecondsLeft + 59) / 60);
        sleep.submenu.push_back({kMenuSleepOff + 16 * static_cast<int>(i + 1), text, running, {}});
    }
    sleep.submenu.push_back({});
    sleep.submenu.push_back(
        {kMenuSuspendAfterSleep, "Then Suspend the Computer", m_settings.suspendAfterSleepTimer, {}});
    // A running timer shows without opening the submenu.
    if (m_sleepMinutes != 0 && m_fadeStep >= 0)
        sleep.text += " (fading out)";
    else if (m_sleepMinutes != 0)
        sleep.text += Format(" (%d min left)", (m_sleepSecondsLeft + 59) / 60);
    MenuItem colour{0, "Noise Colour", false, {}};
    for (int c = tonarium::kWhiteNoise; c <= tonarium::kBrownNoise; ++c)
        colour.submenu.push_back(
            {kMenuNoiseColour + 16 * c, kNoiseColourTitles[c], g_DACBuffer.m_nNoiseColour == c, {}});
    // The kind stays checked while the beat is off: it is what a rate turns on.
    const int rate = g_DACBuffer.m_nBeatTenths;
    MenuItem beat{0, "Beat", false, {{kMenuBeatOff, "Off", rate == 0, {}}, {}}};
    for (int k = tonarium::kBinauralBeat; k <= tonarium::kIsochronicBeat; ++k)
        beat.submenu.push_back({kMenuBeatKind + 16 * k, kBeatKindTitles[k], BeatKindPlaying() == k, {}});
    beat.submenu.push_back({});
    bool listed = rate == 0;
    for (std::size_t i = 0; i < std::size(kBeatRates); ++i) {
        listed = listed || rate == kBeatRates[i].tenths;
        beat.submenu.push_back(
            {kMenuBeatRate + 16 * static_cast<int>(i), kBeatRates[i].title, rate == kBeatRates[i].tenths, {}});
    }
    beat.submenu.push_back(
        {kMenuBeatOtherRate,
         listed ? std::string("Other Rate...") : "Other Rate (" + tonarium::BeatRateText(rate) + " Hz)...",
         !listed,
         {}});
    std::vector<MenuItem> menu = {{kMenuPlayPause, g_DACBuffer.IsPaused() ? "Play" : "Pause", false, {}},
                                  {},
                                  {kMenuOpenMix, "Open Mix...", false, {}},
                                  {kMenuSaveMix, "Save Mix...", false, {}},
                                  {kMenuExportAudio, "Export Audio...", false, {}},
                                  {},
                                  colour,
                                  beat,
                                  {},
                                  {kMenuStartWithLastMix, "Start with the Last Mix", m_settings.startWithLastMix, {}},
                                  sleep};
    // A timeline that has ended leaves the mix as it left it, with nothing to stop.
    if (m_timeline && g_DACBuffer.HasBlockPlan())
        menu.insert(menu.begin() + 5, {{},
                                       {tonarium::kMenuTimelineStatus, TimelineText(), false, {}, false},
                                       {kMenuStopTimeline, "Stop Timeline", false, {}}});
    return menu;
}

std::string CTonariumDlg::TimelineText() const {
    const tonarium::TimelinePlayer& player = m_timeline->Player();
    const tonarium::TimelinePlayer::Position where = m_timeline->Where();
    std::string text = "Timeline: step " + std::to_string(where.step) + " of " + std::to_string(player.StepCount());
    if (player.Loops()) return text + ", looping";
    constexpr std::int64_t kMinute = std::int64_t{60} * kSampleRate;
    return text + ", " + std::to_string((where.samplesLeft + kMinute - 1) / kMinute) + " min left";
}

void CTonariumDlg::OnMenuCommand(int id) {
    const AtExit after([this] { AfterChange(); });
    switch (id) {
        case kMenuPlayPause: SetPaused(!g_DACBuffer.IsPaused()); return;
        case kMenuOpenMix: OnOpenMix(); return;
        case kMenuSaveMix: OnSaveMix(); return;
        case kMenuExportAudio: OnExportAudio(); return;
        case kMenuStartWithLastMix:
            m_settings.startWithLastMix = !m_settings.startWithLastMix;
            SaveSettings();
            return;
        case kMenuSuspendAfterSleep:
            m_settings.suspendAfterSleepTimer = !m_settings.suspendAfterSleepTimer;
            SaveSettings();
            return;
        case kMenuSleepOff: SetSleepTimer(0); return;
        case kMenuStopTimeline: StopTimeline(); return;
        default: break;
    }
    for (std::size_t i = 0; i < std::size(kSleepMinutes); ++i)
        if (id == kMenuSleepOff + 16 * static_cast<int>(i + 1)) SetSleepTimer(kSleepMinutes[i]);
    // Heard at once, minimised or not; kept with the mix; the user's move, as
    // a fader's is.
    for (int c = tonarium::kWhiteNoise; c <= tonarium::kBrownNoise; ++c)
        if (id == kMenuNoiseColour + 16 * c) {
            // Stopped first, or the timeline could write over the choice.
            OnUserChange();
            g_DACBuffer.m_nNoiseColour = c;
            ShowNoiseColour();
        }
    const int rate = g_DACBuffer.m_nBeatTenths;
    if (id == kMenuBeatOff) SetBeat(0, BeatKindPlaying());
    for (int k = tonarium::kBinauralBeat; k <= tonarium::kIsochronicBeat; ++k)
        if (id == kMenuBeatKind + 16 * k) SetBeat(rate != 0 ? rate : m_lastBeatTenths, k);
    for (std::size_t i = 0; i < std::size(kBeatRates); ++i)
        if (id == kMenuBeatRate + 16 * static_cast<int>(i)) SetBeat(kBeatRates[i].tenths, BeatKindPlaying());
    if (id == kMenuBeatOtherRate) OnOtherBeatRate();
}

void CTonariumDlg::SetBeat(int tenths, int kind) {
    OnUserChange();
    g_DACBuffer.m_nBeatKind = kind;
    g_DACBuffer.m_nBeatTenths = tenths;
    if (tenths != 0) m_lastBeatTenths = tenths;
}

// Offers the rate playing, or the one a kind would turn on; Cancel changes nothing.
void CTonariumDlg::OnOtherBeatRate() {
    const int rate = g_DACBuffer.m_nBeatTenths;
    tonarium::BeatRateDialog ask(rate != 0 ? rate : m_lastBeatTenths);
    if (ask.DoModal() == IDOK) SetBeat(ask.Tenths(), BeatKindPlaying());
}

void CTonariumDlg::OnMediaKey(tonarium::MediaKey key) {
    switch (key) {
        case tonarium::MediaKey::PlayPause: OnPlayerCommand(PlayerCommand::PlayPause); return;
        case tonarium::MediaKey::Play: OnPlayerCommand(PlayerCommand::Play); return;
        case tonarium::MediaKey::Pause: OnPlayerCommand(PlayerCommand::Pause); return;
        case tonarium::MediaKey::Stop: OnPlayerCommand(PlayerCommand::Stop); return;
        case tonarium::MediaKey::Next: OnPlayerCommand(PlayerCommand::Next); return;
        case tonarium::MediaKey::Previous: OnPlayerCommand(PlayerCommand::Previous); return;
    }
}

void CTonariumDlg::OnSoundingChanged() { AfterChange(); }

void CTonariumDlg::OnPlayerCommand(PlayerCommand command) {
    if (!GetBackend()) return;
    const AtExit after([this] { AfterChange(); });
    switch (command) {
        case PlayerCommand::Play: SetPaused(false); return;
        case PlayerCommand::Pause:
        case PlayerCommand::Stop: SetPaused(true); return;
        case PlayerCommand::PlayPause: SetPaused(!g_DACBuffer.IsPaused()); return;
        case PlayerCommand::Next:
        case PlayerCommand::Previous: {
            if (m_mixPath.empty()) return;
            const std::string path = tonarium::NeighbourMix(m_mixPath, command == PlayerCommand::Next ? 1 : -1);
            if (!path.empty()) OpenMix(path);
            return;
        }
        case PlayerCommand::Raise: Backend().BringToFront(); return;
        case PlayerCommand::Quit: OnCancel(); return;
    }
}

// The arpeggio's timer follows through AfterChange, which every caller runs.
void CTonariumDlg::SetPaused(bool paused) {
    if (paused == g_DACBuffer.IsPaused()) return;
    if (paused)
        g_DACBuffer.Pause();
    else
        g_DACBuffer.Play();
}

// An arpeggio with no tone to step, no mark or boost left to clear and its
// level shown has nothing to wake the window for, nor has one resting with
// the paused sound; a checked box, a mix, a new level or Play starts the
// timer again through AfterChange.
void CTonariumDlg::KeepArpTimer() {
    bool work = g_nLastMarkedTone >= 0 || g_DACBuffer.m_nArpLevel != g_nLastArpLevel;
    for (int i = 0; i < kToneCount && !work; ++i) work = g_DACBuffer.m_bArpEnable[i];
    if (g_DACBuffer.IsPaused()) work = false;
    if (work == m_arpTimerOn) return;
    m_arpTimerOn = work;
    if (!work) {
        Backend().KillTimer(kArpTimerId);
        return;
    }
    Backend().SetTimer(kArpTimerId, static_cast<unsigned>(ArpTimerRequestMs(g_DACBuffer.m_nArpSpeed)));
}

void CTonariumDlg::StartSession() {
    {
        std::lock_guard lock(g_listenerMutex);
        g_listener = this;
    }
    tonarium::g_pfnSoundingChanged = &OnEngineSoundingChanged;
    if (!g_sessionFactory) return;
    PlayerStatus initial;
    initial.canRaise = true;
    m_published = initial;
    m_session = g_sessionFactory(Backend(), initial, [this](PlayerCommand c) { OnPlayerCommand(c); });
}

void CTonariumDlg::OnWindowGone() {
    {
        std::lock_guard lock(g_listenerMutex);
        if (g_listener == this) g_listener = nullptr;
    }
    // The panel's timeline ends with it.
    if (m_timeline) g_DACBuffer.SetBlockPlan({});
    m_timeline.reset();
    if (!m_session) return;
    // Lets go of the lock before the process goes on to end.
    m_session->SetSounding(false);
    m_session.reset();
}

void CTonariumDlg::AfterChange() {
    if (!GetBackend()) return;
    g_DACBuffer.Wake();
    KeepArpTimer();
    UpdateSounding();
    PublishStatus();
}

void CTonariumDlg::UpdateSounding() {
    if (!m_session) return;
    const bool sounding = g_DACBuffer.IsSounding();
    if (sounding == m_soundingTold) return;
    m_soundingTold = sounding;
    m_session->SetSounding(sounding);
}

void CTonariumDlg::PublishStatus() {
    if (!m_session) return;
    PlayerStatus status;
    status.playing = !g_DACBuffer.IsPaused();
    status.canRaise = true;
    if (!m_mixPath.empty()) {
        status.title = MixTitle(m_mixPath);
        // The folder is read again only when the mix changes.
        if (m_mixPath == m_neighboursOf) {
            status.canGoNext = m_published.canGoNext;
            status.canGoPrevious = m_published.canGoPrevious;
        } else {
            m_neighboursOf = m_mixPath;
            status.canGoNext = !tonarium::NeighbourMix(m_mixPath, 1).empty();
            status.canGoPrevious = !tonarium::NeighbourMix(m_mixPath, -1).empty();
        }
    }
    if (status == m_published) return;
    m_published = status;
    m_session->PlayerChanged(status);
}

Scene CTonariumDlg::PanelScene() {
    DialogBackend& ui = Backend();
    Scene s;
    for (int i = 0; i < kToneCount; ++i) s.toneLevels.emplace_back(i, kFaderTop - ui.GetTrackbarPos(kToneFaderIds[i]));
    for (const EffectFader& f : kEffectFaders) s[f.setting] = kFaderTop - ui.GetTrackbarPos(f.id);
    s[Number::KeyVolume] = ui.GetTrackbarPos(IDC_KEY_VOLUME);
    for (Number n : kMenuSettings) s[n] = EngineField(n).load();
    std::array<bool, kToneCount> arp{};
    for (int i = 0; i < kToneCount; ++i) arp[i] = ui.IsChecked(kArpBoxIds[i]);
    s.arp = arp;
    bool asScale = true;
    const int row = ui.GetCurSel(IDC_SCALE);
    for (int i = 0; i < kToneCount; ++i) {
        // Read as the engine reads the edit.
        const int hz = std::max(0, ui.GetDlgItemInt(kFreqEditIds[i]));
        s.frequencies.emplace_back(i, hz);
        asScale = asScale && row >= 0 && row < kScaleCount && kScaleTable[row].frequency[i] == hz;
    }
    // The list's scale goes with it when it is what the edits show, so that
    // opening the mix shows it again.
    if (asScale) s.scale = row + 1;
    return s;
}

// The engine hears it at once, so that it sounds with the window minimised
// or covered; the paint that comes later carries the same value.
void CTonariumDlg::SetFaderQuietly(int id, int pos) {
    const EffectFader* f = EffectFaderOf(id);
    pos = std::clamp(pos, f ? f->minPos : 0, kFaderTop);
    ShowFaderQuietly(id, pos);
    FaderToEngine(id, pos);
}

void CTonariumDlg::ShowFaderQuietly(int id, int pos) {
    m_quietPos[id] = pos;
    Backend().SetTrackbarPos(id, pos);
}

void CTonariumDlg::ApplyScene(const Scene& full, const Scene& named) {
    DialogBackend& ui = Backend();
    m_applying = true;
    if (named.scale)
        ui.SelectString(IDC_SCALE, kScaleTable[*named.scale - 1].name);
    else if (named.frequencies.empty())
        ui.SelectString(IDC_SCALE, kScaleTable[kDefaultScaleRow].name);
    for (auto [tone, level] : full.toneLevels) SetFaderQuietly(kToneFaderIds[tone], kFaderTop - level);
    for (const EffectFader& f : kEffectFaders)
        if (full[f.setting]) SetFaderQuietly(f.id, kFaderTop - *full[f.setting]);
    if (full[Number::KeyVolume]) SetFaderQuietly(IDC_KEY_VOLUME, *full[Number::KeyVolume]);
    for (Number n : kMenuSettings)
        if (full[n]) EngineField(n) = *full[n];
    if (g_DACBuffer.m_nBeatTenths != 0) m_lastBeatTenths = g_DACBuffer.m_nBeatTenths;
    ShowNoiseColour();
    std::array<double, kToneCount> playing{};
    for (int i = 0; i < kToneCount; ++i) playing[i] = g_DACBuffer.m_dFrequency[i];
    const std::array<double, kToneCount> hz = full.FrequenciesOver(playing);
    for (int i = 0; i < kToneCount; ++i) ui.SetDlgItemInt(kFreqEditIds[i], WholeHertz(hz[i]));
    if (full.arp) {
        for (int i = 0; i < kToneCount; ++i) {
            ui.SetCheck(kArpBoxIds[i], (*full.arp)[i]);
            // A box set from code sends no click.
            g_DACBuffer.m_bArpEnable[i] = (*full.arp)[i];
        }
    }
    m_applying = false;
}

bool CTonariumDlg::OpenMix(const std::string& path) {
    auto read = tonarium::ReadMixFile(path);
    if (const auto* error = std::get_if<std::string>(&read)) {
        Backend().ShowMessage(*error, true);
        return false;
    }
    const Scene& named = std::get<Scene>(read);
    StopTimeline();
    Scene full = tonarium::StartupScene();
    full.Override(named);
    ApplyScene(full, named);
    m_mixPath = path;
    m_keepRemembered = false;
    ScheduleSave();
    if (!named.timeline.steps.empty()) StartTimeline(named);
    return true;
}

std::string CTonariumDlg::AskFile(bool save, const std::string& title, const std::vector<FileType>& types) {
    const std::string path = Backend().AskFileName(save, title, types, m_settings.lastFolder);
    const std::string folder = FolderOf(path);
    if (path.empty() || folder.empty() || folder == m_settings.lastFolder) return path;
    m_settings.lastFolder = folder;
    SaveSettings(true);
    return path;
}

void CTonariumDlg::OnOpenMix() {
    const std::string path = AskFile(false, "Open Mix", kMixFileTypes);
    if (!path.empty()) OpenMix(path);
}

void CTonariumDlg::OnSaveMix() {
    const std::string path = AskFile(true, "Save Mix", kMixFileTypes);
    if (path.empty()) return;
    // The mix of the moment: a timeline's steps are not the panel's to keep.
    if (m_timeline) FollowEngine();
    if (const auto error = tonarium::WriteMixFile(path, PanelScene()))
        Backend().ShowMessage(error->message, true);
    else
        m_mixPath = path;
}

void CTonariumDlg::OnExportAudio() {
    tonarium::ExportLengthDialog length;
    if (length.DoModal() != IDOK) return;
    std::vector<FileType> types;
    for (const FileType& t : kAudioFileTypes)
        if (tonarium::FormatFor("x." + t.extension) != 0) types.push_back(t);
    // A name the render could not write is refused here, as a save dialog
    // would refuse it, and asked for again.
    std::string path;
    for (;;) {
        path = AskFile(true, "Export Audio", types);
        if (path.empty()) return;
        if (tonarium::FormatFor(path) != 0) break;
        Backend().ShowMessage(tonarium::Escape(path) + ": cannot write this type of file; the name must end in " +
                                  ExtensionList(types) + ".",
                              true);
    }
    // A timeline renders from its start, as the command line renders its file.
    tonarium::ExportProgressDialog progress(m_timelineMix ? *m_timelineMix : PanelScene(),
                                            std::int64_t{length.Minutes()} * 60 * kSampleRate, path);
    m_export = &progress;
    progress.Run();
    m_export = nullptr;
    if (m_closeAfterExport) {
        OnCancel();
        return;
    }
    const tonarium::RenderResult& result = progress.Result();
    if (result.outcome == tonarium::Outcome::Failed || result.outcome == tonarium::Outcome::BadInput)
        Backend().ShowMessage(result.error, true);
}

void CTonariumDlg::OnCloseWhileBlocked() {
    if (!m_export) return;
    m_closeAfterExport = true;
    m_export->OnCancel();
}

// --- What the panel keeps between runs -----------------------------------------

void CTonariumDlg::OpenAtStart() {
    m_started = true;
    if (!m_configFolder.empty()) {
        std::string error;
        m_settings = tonarium::ReadSettings(JoinPath(m_configFolder, tonarium::kSettingsFile), &error);
        if (!error.empty()) std::fprintf(stderr, "tonarium: %s\n", error.c_str());
    }
    if (!m_mixToOpen.empty()) {
        OpenMix(m_mixToOpen);
        return;
    }
    if (m_configFolder.empty() || !m_settings.startWithLastMix) return;
    const std::string last = JoinPath(m_configFolder, tonarium::kLastMixFile);
    std::error_code missing;
    if (!std::filesystem::exists(std::filesystem::path(std::u8string(last.begin(), last.end())), missing))
        return;  // never written yet
    // A damaged file must not keep the panel from starting as it always has.
    auto read = tonarium::ReadMixFile(last);
    if (const auto* error = std::get_if<std::string>(&read)) {
        std::fprintf(stderr, "tonarium: the last mix is not opened: %s\n", error->c_str());
        return;
    }
    const Scene& named = std::get<Scene>(read);
    Scene full = tonarium::StartupScene();
    full.Override(named);
    ApplyScene(full, named);
    m_savedMixText = tonarium::FormatMix(PanelScene());
}

void CTonariumDlg::ScheduleSave() {
    if (!m_started || m_configFolder.empty() || m_keepRemembered) return;
    m_saveDue = true;
    Backend().SetTimer(kSaveTimerId, tonarium::kSaveDelayMs);
}

void CTonariumDlg::SaveLastMix() {
    if (!m_saveDue || !GetBackend()) return;
    m_saveDue = false;
    Backend().KillTimer(kSaveTimerId);
    const std::string text = tonarium::FormatMix(PanelScene());
    if (text == m_savedMixText) return;
    if (const auto error = tonarium::MakeFolder(m_configFolder)) {
        std::fprintf(stderr, "tonarium: the mix is not kept: %s\n", error->c_str());
        return;
    }
    if (const auto error = tonarium::WriteMixFile(JoinPath(m_configFolder, tonarium::kLastMixFile), PanelScene())) {
        std::fprintf(stderr, "tonarium: the mix is not kept: %s\n", error->message.c_str());
        return;
    }
    m_savedMixText = text;
}

void CTonariumDlg::SaveSettings(bool quietly) {
    if (m_configFolder.empty()) return;
    std::optional<std::string> error = tonarium::MakeFolder(m_configFolder);
    if (!error) error = tonarium::WriteSettings(JoinPath(m_configFolder, tonarium::kSettingsFile), m_settings);
    if (!error) return;
    if (quietly)
        std::fprintf(stderr, "tonarium: the settings are not kept: %s\n", error->c_str());
    else
        Backend().ShowMessage("The setting is not kept: " + *error, true);
}

void CTonariumDlg::KeepWindowPlace() {
    if (!GetBackend()) return;
    const std::optional<tonarium::WindowPlace> place = Backend().GetWindowPlace();
    if (!place || (m_settings.windowX == place->x && m_settings.windowY == place->y)) return;
    m_settings.windowX = place->x;
    m_settings.windowY = place->y;
    SaveSettings(true);
}

// --- The sleep timer ------------------------------------------------------------

void CTonariumDlg::SetSleepTimer(int minutes) {
    StopSleepTimer();
    if (minutes <= 0) return;
    m_sleepMinutes = minutes;
    m_sleepSecondsLeft = minutes * 60;
    Backend().SetTimer(kSleepTimerId, g_sleepSecondMs);
}

void CTonariumDlg::StopSleepTimer() {
    if (m_sleepMinutes == 0) return;
    Backend().KillTimer(kSleepTimerId);
    m_sleepMinutes = 0;
    m_fadeStep = -1;
    m_fadeFrom.clear();
}

void CTonariumDlg::OnUserChange(int control) {
    StopSleepTimer();
    StopTimeline(control);
    m_keepRemembered = false;
    ScheduleSave();
}

// --- Timelines -------------------------------------------------------------------

void CTonariumDlg::StartTimeline(const Scene& mix) {
    m_timelineMix = mix;
    auto run = std::make_shared<tonarium::TimelineRun>(mix.timeline, g_DACBuffer, m_nKeyVolume);
    m_timeline = run;
    g_DACBuffer.SetBlockPlan([run](tonarium::ToneRecord& engine) { return run->BeforeBlock(engine); });
    Backend().SetTimer(kTimelineTimerId, tonarium::kTimelineFollowMs);
}

void CTonariumDlg::StopTimeline(int except) {
    // What plays is no longer the file's timeline.
    m_timelineMix.reset();
    if (!m_timeline) return;
    g_DACBuffer.SetBlockPlan({});
    Backend().KillTimer(kTimelineTimerId);
    FollowEngine(except);
    m_timeline.reset();
    ScheduleSave();
}

void CTonariumDlg::OnTimelineTick() {
    if (!m_timeline) {
        Backend().KillTimer(kTimelineTimerId);
        return;
    }
    // Told before the controls follow, so that they show its last state.
    const bool ended = !g_DACBuffer.HasBlockPlan();
    FollowEngine();
    if (!ended) return;
    Backend().KillTimer(kTimelineTimerId);
    m_timeline.reset();
    ScheduleSave();
}

bool CTonariumDlg::MovedUnpainted(int id) const {
    const auto drawn = m_drawnPos.find(id);
    if (drawn == m_drawnPos.end() || drawn->second == Backend().GetTrackbarPos(id)) return false;
    const auto quiet = m_quietPos.find(id);
    return quiet == m_quietPos.end() || quiet->second != Backend().GetTrackbarPos(id);
}

void CTonariumDlg::FollowEngine(int except) {
    DialogBackend& ui = Backend();
    // True when it moved the fader.
    const auto fader = [&](int id, int pos) {
        const EffectFader* f = EffectFaderOf(id);
        pos = std::clamp(pos, f ? f->minPos : 0, kFaderTop);
        if (id == except || ui.GetTrackbarPos(id) == pos || MovedUnpainted(id)) return false;
        ShowFaderQuietly(id, pos);
        return true;
    };
    for (int i = 0; i < kToneCount; ++i) fader(kToneFaderIds[i], kFaderTop - g_DACBuffer.m_nToneLevel[i]);
    bool timing = false;
    for (const EffectFader& f : kEffectFaders)
        if (fader(f.id, kFaderTop - EngineField(f)) && f.timing) timing = true;
    if (timing) UpdateTimingLabels();
    if (m_timeline) {
        // The key volume is the panel's own: the timeline has it, not the engine.
        const std::int64_t next = m_timeline->NextSample();
        const tonarium::TimelinePlayer& player = m_timeline->Player();
        const int volume = (next == 0 ? player.StateAfter(0) : player.At(next - kBlockSamples))
                               .number[static_cast<std::size_t>(Number::KeyVolume)];
        if (fader(IDC_KEY_VOLUME, volume)) m_nKeyVolume = volume;
    }
    m_following = true;
    for (int i = 0; i < kToneCount; ++i) {
        const unsigned hz = WholeHertz(g_DACBuffer.m_dFrequency[i]);
        if (kFreqEditIds[i] != except && static_cast<long long>(ui.GetDlgItemInt(kFreqEditIds[i])) != hz)
            ui.SetDlgItemInt(kFreqEditIds[i], hz);
    }
    m_following = false;
    // The list shows a scale when the edits show its frequencies.
    for (int row = 0; row < kScaleCount && except != IDC_SCALE; ++row) {
        bool same = true;
        for (int i = 0; i < kToneCount && same; ++i)
            same = kScaleTable[row].frequency[i] == ui.GetDlgItemInt(kFreqEditIds[i]);
        if (!same) continue;
        if (ui.GetCurSel(IDC_SCALE) != row) ui.SelectString(IDC_SCALE, kScaleTable[row].name);
        break;
    }
    for (int i = 0; i < kToneCount; ++i)
        if (kArpBoxIds[i] != except && ui.IsChecked(kArpBoxIds[i]) != g_DACBuffer.m_bArpEnable[i])
            ui.SetCheck(kArpBoxIds[i], g_DACBuffer.m_bArpEnable[i]);
    ShowNoiseColour();
    if (g_DACBuffer.m_nBeatTenths != 0) m_lastBeatTenths = g_DACBuffer.m_nBeatTenths;
    FollowArpSpeed();
}

void CTonariumDlg::ZeroQuietly() {
    for (int id : kToneFaderIds) SetFaderQuietly(id, kFaderTop);
    for (const EffectFader& f : kEffectFaders) SetFaderQuietly(f.id, kFaderTop);
    for (int i = 0; i < kToneCount; ++i) {
        Backend().SetCheck(kArpBoxIds[i], false);
        g_DACBuffer.m_bArpEnable[i] = false;
    }
    UpdateTimingLabels();
}

void CTonariumDlg::OnSleepTick() {
    if (m_sleepMinutes == 0) return;
    if (m_fadeStep < 0) {
        // The time runs on while paused.
        if (--m_sleepSecondsLeft > 0) return;
        // Time is up: glide from where each fader stands, ten steps a second.
        // The glide takes the levels over from a timeline, which ends there.
        // The mix remembered is the one the glide starts from.
        StopTimeline();
        SaveLastMix();
        m_keepRemembered = true;
        m_fadeStep = 0;
        for (int id : SleepGlideFaders()) m_fadeFrom[id] = kFaderTop - Backend().GetTrackbarPos(id);
        Backend().KillTimer(kSleepTimerId);
        Backend().SetTimer(kSleepTimerId, std::max(1u, g_sleepSecondMs / 10));
        return;
    }
    // A pause holds the glide where it stands.
    if (g_DACBuffer.IsPaused()) return;
    if (++m_fadeStep >= kSleepFadeSteps) {
        StopSleepTimer();
        ZeroQuietly();
        if (m_settings.suspendAfterSleepTimer && m_session) {
            m_soundingTold = false;
            m_session->Suspend();
        }
        return;
    }
    for (auto [id, from] : m_fadeFrom)
        SetFaderQuietly(id, kFaderTop - from * (kSleepFadeSteps - m_fadeStep) / kSleepFadeSteps);
}
