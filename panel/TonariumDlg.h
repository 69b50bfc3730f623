// The mixer panel: every decision the window makes, written once against the
// small dialog base so that each window backend only delivers events.
#pragma once

#include "engine/ArpClock.h"
#include "engine/DACBuffer.h"
#include "engine/Scales.h"
#include "panel/DialogEx.h"
#include "res/resource.h"

#include <cstdint>

extern OBJ_DACBuffer g_DACBuffer;

constexpr std::uintptr_t kArpTimerId = 102;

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

    bool OnInitDialog() override;
    bool PreTranslateMessage(MSG* pMsg) override;
    void OnOK() override;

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

    int m_nKeyVolume = 500;
};
