// The two small modal prompts between the user and the scanner: the calibration reminder, which
// calibrates when the user agrees and reports the outcome with a Retry, and the wait for a card
// in the feeder (the second side of a two-sided card, or a card that is missing when Scan is
// pressed), which gives up after 30 seconds.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dialog.h"

namespace lumo {

// Resource numbers of the prompts' icons.
constexpr intptr_t kIconSheet = 178;
constexpr intptr_t kIconDone = 193;
constexpr intptr_t kIconFailed = 194;

// Dialog resource 200.
class CalibrationDialog : public platform::Dialog {
public:
    explicit CalibrationDialog(platform::HWND owner);

    enum Step { Asking = 0, Succeeded = 1, Failed = 2 };
    Step step() const { return step_; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void ShowQuestion();
    Step step_ = Asking;
};

// Dialog resource 199.
class PaperWaitDialog : public platform::Dialog {
public:
    PaperWaitDialog(platform::HWND owner, std::string title);

    static constexpr uint32_t kTickMs = 500;
    static constexpr uint32_t kTimeoutMs = 30000;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnTimer(uintptr_t id) override;

private:
    std::string title_;
    uint32_t elapsedMs_ = 0;
};

}  // namespace lumo
