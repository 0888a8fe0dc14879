// What the source leaves behind when a manager that links nothing of ours (the TWAIN Working
// Group's) loads it for every open and unloads it after every close, and with it the platform
// library: nothing, round after round, with the settings window (on the source's own thread, as
// for a console host) and without.
#include "support/host_rounds.h"

namespace lumo::test {
namespace {

TEST(SourceUnloadTest, SixtyRoundsOfOpenScanAndCloseLeaveNothingBehind) {
    for (const char* ui : {"", "ui"}) {
        ScratchDir scratch;
        const fs::path folder = InstallHostSource(scratch);
        std::string out;
        const int status =
            RunHost(std::string(kExactHeap) + " LUMO_DISPLAY=headless " + LUMO_SOURCE_ROUNDS + " " +
                        (folder / "LUMOA8.ds").string() + " 60 " + ui + " 2>&1",
                    &out);
        ASSERT_EQ(status, 0) << ui << "\n" << out;
        const std::vector<size_t> bytes = RoundBytes(out);
        ASSERT_EQ(bytes.size(), 60u) << out;
        if (kHeapTellsLeftovers) {
            EXPECT_LT(GrowthPerRound(bytes), 16.0) << ui << "\n" << out;
        }
    }
}

}  // namespace
}  // namespace lumo::test
