// Fuzzes the simulated scanner with arbitrary host packets: whatever arrives is answered (or
// stalled) without a crash, and the model keeps working. Each input is a series of packets,
// each preceded by its length (one byte, so every packet is at most 255 bytes); a model with a
// sheet in the slot takes them one after another. Built with clang as a libFuzzer target, and as
// a corpus replay in the tests.
//
// Each input gets a model of its own, so that a finding replays alone; the model's device memory
// (1 MB, filled when it is made) is what keeps this target near 40 inputs a second.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "simulator/simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    slimsim::Sheet sheet;
    sheet.name = "fuzz";
    sheet.width = 64;
    sheet.height = 32;
    sheet.pixels.assign(64 * 32, 128);
    slimsim::Options options;
    options.sheets.push_back(std::move(sheet));
    options.repeat = true;
    slimsim::ScannerModel model(std::move(options));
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
