// The beat's Other Rate: a rate the menu does not list, typed in.
#pragma once

#include "dialog/DialogEx.h"

#include <string>

namespace tonarium {

// A beat rate in tenths of a hertz as the panel shows it: "10", "7.5".
std::string BeatRateText(int tenths);

class BeatRateDialog : public CDialogEx {
public:
    // Shows `tenths` to start with.
    explicit BeatRateDialog(int tenths);

    bool OnInitDialog() override;
    // A rate the mix cannot hold keeps the dialog open, saying what it takes.
    void OnOK() override;

    // The rate given, in tenths of a hertz; 0 turns the beat off.
    int Tenths() const { return m_tenths; }

private:
    int m_tenths;
};

}  // namespace tonarium
