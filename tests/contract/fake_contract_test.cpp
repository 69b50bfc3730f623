// The contract on the fake window the panel tests run on: the panel's
// tests mean something only while the fake behaves like the real windows.
#include "tests/contract/backend_contract.h"
#include "tests/panel/FakeBackend.h"

namespace tonarium {

namespace {

class FakeHarness : public tonarium::contract::Harness {
public:
    explicit FakeHarness(CDialogEx& dialog) : m_ui(dialog) {}
    DialogBackend& Window() override { return m_ui; }
    void Pump() override { m_ui.Pump(); }
    long RunFor(int ms) override {
        m_ui.Elapse(static_cast<unsigned>(ms));
        return ms;
    }
    void UserClick(int id) override { m_ui.Click(id); }
    void UserSelectNext(int id) override { m_ui.Choose(id, m_ui.GetCurSel(id) + 1); }

private:
    FakeBackend m_ui;
};

class FakeContract : public tonarium::contract::BackendContract {
    std::unique_ptr<tonarium::contract::Harness> MakeHarness(tonarium::contract::RecordingDialog& recorder) override {
        return std::make_unique<FakeHarness>(recorder);
    }
};

TONARIUM_BACKEND_CONTRACT(Fake, FakeContract);

}  // namespace

}  // namespace tonarium
