// Fuzzes the simulated scanner with arbitrary host packets: whatever arrives is answered (or
// stalled) without a crash, and the model keeps working. Each input is a series of packets,
// each preceded by its length (one byte, so every packet is at most 255 bytes); a model with a
// sheet in the slot takes them one after another. Built with clang as a libFuzzer target, and as
// a corpus replay in the tests.
//
// One model serves every input: Reset puts it back as a new one before each, so that a finding
// still replays alone, without making a model (1 MB of device memory) per input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "simulator/simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static slimsim::ScannerModel model{slimsim::Options{}};
    slimsim::Sheet sheet;
    sheet.name = "fuzz";
    sheet.width = 64;
    sheet.height = 32;
    sheet.pixels.assign(64 * 32, 128);
    slimsim::Options options;
    options.sheets.push_back(std::move(sheet));
    options.repeat = true;
    model.Reset(std::move(options));
    std::vector<uint8_t> answer;
    for (size_t at = 0; at < size;) {
        size_t length = data[at++];
        length = std::min(length, size - at);
        model.HandlePacket(data + at, length, &answer);
        at += length;
    }
    // Still a scanner afterwards.
    const uint8_t descriptor = 'D';
    if (model.HandlePacket(&descriptor, 1, &answer) == slimsim::ScannerModel::Reply::Answer &&
        answer.size() != 8)
        abort();
    return 0;
}
