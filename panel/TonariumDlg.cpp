#include "panel/TonariumDlg.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#ifndef TONARIUM_SITE
#define TONARIUM_SITE "https://www.tonarium.example"  // the build normally sets it
#endif

using tonarium::ArpTimerRequestMs;
using tonarium::DialogBackend;
using tonarium::kArpBoxIds;
using tonarium::kDefaultScaleRow;
using tonarium::kFreqEditIds;
using tonarium::kScaleCount;
using tonarium::kScaleTable;
using tonarium::kToneFaderIds;
using tonarium::NoiseGenerator;
using tonarium::ScaleRow;
using tonarium::WindowThreadRandom;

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

struct EffectFader {
    int id;
    tonarium::Relaxed<int> OBJ_DACBuffer::*field;
    int minPos;          // the top: the echo delay stops at 999 ms, one below the others
    bool timing;         // its value shows in a timing label
    int randomSpan;      // Random draws the value from the lowest `span` ...
    bool randomFromTop;  // ... or the highest: a fast arpeggio rather than a slow one
};
// In panel order, which is also the order every routine walks them and the
// order Random draws them in.
constexpr EffectFader kEffectFaders[] = {
    {IDC_ARP_SPEED, &OBJ_DACBuffer::m_nArpSpeed, 0, true, 333, true},
    {IDC_ARP_LEVEL, &OBJ_DACBuffer::m_nArpLevel, 0, false, 333, false},
    {IDC_ECHO_DELAY, &OBJ_DACBuffer::m_nEchoDelayMs, 1, true, 333, false},
    {IDC_ECHO_LEVEL, &OBJ_DACBuffer::m_nEchoLevel, 0, false, 333, false},
    {IDC_WHITE_NOISE, &OBJ_DACBuffer::m_nNoiseLevel, 0, false, 333, false},
};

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

}  // namespace

CTonariumDlg::CTonariumDlg() : CDialogEx(IDD_TONARIUM_DIALOG) {}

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
    RefreshControls();
    Backend().SetTimer(kArpTimerId, static_cast<unsigned>(ArpTimerRequestMs(g_DACBuffer.m_nArpSpeed)));
    return true;
}

void CTonariumDlg::RefreshControls() {
    DialogBackend& ui = Backend();
    for (int id : kToneFaderIds) ui.SetTrackbarRange(id, 0, kFaderTop);
    for (const EffectFader& f : kEffectFaders) ui.SetTrackbarRange(f.id, f.minPos, kFaderTop);
    ui.SetTrackbarRange(IDC_KEY_VOLUME, 0, 1000);

    for (int i = 0; i < kToneCount; ++i) ui.SetTrackbarPos(kToneFaderIds[i], kFaderTop - g_DACBuffer.m_nToneLevel[i]);
    for (const EffectFader& f : kEffectFaders) ui.SetTrackbarPos(f.id, kFaderTop - (g_DACBuffer.*f.field));

    m_nKeyVolume = 500;
    ui.SetTrackbarPos(IDC_KEY_VOLUME, m_nKeyVolume);

    // Each write reads itself back through OnFrequencyChange, so afterwards
    // every frequency is the whole number its edit shows.
    for (int i = 0; i < kToneCount; ++i) ui.SetDlgItemInt(kFreqEditIds[i], WholeHertz(g_DACBuffer.m_dFrequency[i]));

    for (int i = 0; i < kToneCount; ++i) ui.SetCheck(kArpBoxIds[i], g_DACBuffer.m_bArpEnable[i]);

    UpdateTimingLabels();
}

void CTonariumDlg::UpdateTimingLabels() {
    Backend().SetDlgItemText(IDC_ARP_PERIOD_TEXT, Format("1/%d ms", ArpTimerRequestMs(g_DACBuffer.m_nArpSpeed)));
    Backend().SetDlgItemText(IDC_ECHO_DELAY_TEXT, Format("%d ms", g_DACBuffer.m_nEchoDelayMs));
}

void CTonariumDlg::OnCustomDraw(int id) { OnTrackbarCustomDraw(id); }

void CTonariumDlg::OnClicked(int id) {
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
    if (ToneOf(kFreqEditIds, id) >= 0) OnFrequencyChange(id);
}

void CTonariumDlg::OnSelChange(int id) {
    if (id == IDC_SCALE) OnScaleChange();
}

// Every paint of a trackbar, whatever caused it, carries its position into
// the engine; nothing else reads a trackbar.
void CTonariumDlg::OnTrackbarCustomDraw(int id) {
    if (id == IDC_KEY_VOLUME) {
        m_nKeyVolume = Backend().GetTrackbarPos(id);
        return;
    }
    if (const int tone = ToneOf(kToneFaderIds, id); tone >= 0) {
        g_DACBuffer.m_nToneLevel[tone] = kFaderTop - Backend().GetTrackbarPos(id);
        return;
    }
    if (const EffectFader* f = EffectFaderOf(id)) {
        g_DACBuffer.*f->field = kFaderTop - Backend().GetTrackbarPos(id);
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
        const int draw = rnd.Next() % f.randomSpan;
        const int value = f.randomFromTop ? kFaderTop - draw : draw;
        ui.SetTrackbarPos(f.id, kFaderTop - value);
    }
    for (int i = 0; i < kToneCount; ++i) {
        ui.SetCheck(kArpBoxIds[i], rnd.Next() % 2 != 0);
        // Setting a box sends no click; without this the arpeggiator would go
        // on picking tones the boxes no longer show.
        g_DACBuffer.m_bArpEnable[i] = ui.IsChecked(kArpBoxIds[i]);
    }
}

void CTonariumDlg::OnDelayFromArp() {
    g_DACBuffer.m_nEchoDelayMs = (4 * ArpTimerRequestMs(g_DACBuffer.m_nArpSpeed)) / 3;
    RefreshControls();
}

void CTonariumDlg::OnDonate() { Backend().OpenUrl(kDonateUrl); }

void CTonariumDlg::OnTimer(std::uintptr_t nIDEvent) {
    DialogBackend& ui = Backend();
    const int speed = g_DACBuffer.m_nArpSpeed;
    if (speed != g_nLastArpSpeed) {
        g_nLastArpSpeed = speed;
        ui.KillTimer(nIDEvent);
        // The window system raises a request below its floor, as ArpPeriodMs does.
        ui.SetTimer(kArpTimerId, static_cast<unsigned>(ArpTimerRequestMs(speed)));
    }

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
// any other fader move.
bool CTonariumDlg::PreTranslateMessage(MSG* pMsg) {
    const bool down = pMsg->message == WM_KEYDOWN;
    if (down || pMsg->message == WM_KEYUP) {
        if (const int tone = KeyTone(pMsg->wParam); tone >= 0) {
            Backend().SetTrackbarPos(kToneFaderIds[tone], down ? kFaderTop - m_nKeyVolume : kFaderTop);
            return true;
        }
    }
    return CDialogEx::PreTranslateMessage(pMsg);
}

// Enter must not close the panel.
void CTonariumDlg::OnOK() {}
