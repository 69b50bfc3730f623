/*
 * Shows a beat rate, kept in tenths of a hertz, as editable text and on OK parses the text back
 * into tenths. The member changes only when parsing succeeds, so after Cancel it still holds the
 * starting rate.
 */
#include "panel/BeatRateDialog.h"

#include "engine/SettingTable.h"
#include "platform/Escape.h"
#include "res/resource.h"

#include <algorithm>

namespace tonarium {

std::string BeatRateText(int tenths) { return ShortValueText(SettingOf(Number::Beat), tenths); }

BeatRateDialog::BeatRateDialog(int tenths) : CDialogEx(IDD_BEAT_RATE_DIALOG), m_tenths(tenths) {}

bool BeatRateDialog::OnInitDialog() {
    Backend().SetDlgItemText(IDC_BEAT_RATE, BeatRateText(m_tenths));
    return true;
}

void BeatRateDialog::OnOK() {
    const std::string typed = Backend().GetDlgItemText(IDC_BEAT_RATE);
    const std::size_t first = typed.find_first_not_of(' ');
    // Trims spaces at both ends; a field of spaces alone becomes empty text, because substr from
    // npos would throw.
    std::string text = first == std::string::npos ? "" : typed.substr(first, typed.find_last_not_of(' ') - first + 1);
    // Many locales write a decimal comma.
    std::replace(text.begin(), text.end(), ',', '.');
    const NumberSetting& beat = SettingOf(Number::Beat);
    const int tenths = ParseValue(beat, text);
    if (tenths < 0) {
        Backend().ShowMessage("'" + Escape(typed) + "' is not a beat rate: it takes " + Expected(beat) + ".", true);
        return;
    }
    m_tenths = tenths;
    EndDialog(IDOK);
}

}  // namespace tonarium
