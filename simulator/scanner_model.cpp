// The device model: registers, command and status registers, memory port, sensor and paper
// path. The numbers and why they are what they are: simulator.h.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "simulator/simulator.h"

namespace slimsim {
namespace {

// The sensor's response of variant 0, as the level it reaches for each output level of the
// driver's curve for this variant: the driver's output curve linearises it, so the model uses
// the same table to turn a picture value into a reflectance.
constexpr uint8_t kVariant0Curve[256] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   8,   13,  16,  19,  22,  25,  27,
    30,  32,  34,  36,  38,  42,  46,  47,  49,  51,  52,  54,  56,  57,  59,  60,  62,  63,  65,
    66,  69,  70,  72,  73,  74,  76,  77,  78,  81,  82,  83,  84,  86,  88,  89,  90,  92,  93,
    94,  95,  96,  97,  98,  99,  101, 102, 103, 104, 106, 107, 108, 110, 111, 112, 113, 114, 115,
    116, 117, 118, 119, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 135, 136,
    137, 138, 139, 140, 141, 142, 143, 143, 144, 145, 146, 147, 149, 150, 150, 151, 152, 153, 154,
    155, 156, 157, 158, 159, 160, 160, 162, 163, 164, 165, 165, 166, 167, 168, 169, 169, 170, 171,
    172, 173, 174, 175, 176, 176, 177, 179, 180, 180, 181, 182, 183, 183, 184, 186, 186, 187, 188,
    189, 189, 190, 191, 192, 192, 193, 194, 195, 195, 196, 198, 199, 200, 200, 201, 202, 203, 203,
    204, 205, 205, 206, 207, 208, 209, 210, 210, 211, 212, 212, 213, 214, 214, 216, 217, 217, 219,
    219, 220, 221, 221, 222, 223, 223, 224, 225, 225, 226, 227, 227, 229, 229, 230, 231, 231, 232,
    233, 234, 235, 235, 236, 237, 237, 238, 239, 240, 240, 241, 242, 242, 243, 244, 244, 245, 246,
    246, 247, 247, 249, 250, 251, 251, 252, 253, 253, 254, 254, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255,
};

struct SensorConstants {
    double sensitivity;  // level per gain unit, lit clock and unit reflectance
    double blackBase;    // black level at offset code 0
    double blackStep;    // black level change per offset step
    double blackSpread;  // per-element black spread (+-)
};
// Indexed by options_.variant, as is pictureReflectance_, so the variant has to stay 0 or 1.
constexpr SensorConstants kSensor[2] = {{0.1167, 17.0, 4.0, 0.8}, {0.21, 0.0, 4.0, 0.0}};

// The driver divides by 1.05 x the white reference, so the calibration white shades to 255/1.05.
constexpr double kShadedWhite = 255.0 / 1.05;
// Variant 0's dark reference is taken with the lamp lit for 10 of about 1,200 clocks.
constexpr double kDarkReferenceLight = 10.0 / 1200.0;
// Pixel width in half elements, picked by the low three bits of register 0x09. Code 0 gives one
// element per pixel, code 1 gives 1.5, which is why the unit is halves: the arithmetic stays in
// integers.
constexpr int kHalfDividers[8] = {2, 3, 4, 6, 8, 12, 16, 24};
constexpr int kGammaSelect = 2;
// Size of one select's memory. It spans the full range of a 16-bit address, so an address cannot
// run into the next select.
constexpr size_t kMemorySize = 65536;

// Integer hash that relies on unsigned wraparound. It maps 0 to 0, so Uniform adds a constant
// before the first round.
uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Repeatable pseudo-random number in [0, 1): the same pair gives the same result, so the element
// tables and the noise come out alike on each run.
double Uniform(uint32_t a, uint32_t b) {
    return Mix(Mix(a * 0x9E3779B9U + 0x632BE5ABU) ^ b) / 4294967296.0;
}

// Codes 0 to 31 count up from zero, codes from 32 on count down from -1: 31 is +31, 32 is -1 and
// 63 is -32.
int SignedOffset(uint8_t code) {
    return code <= 31 ? code : -(int(code) - 31);
}

// The level of variant 0's response that the driver's curve maps to p: the middle of a flat
// stretch, else interpolated between its neighbours.
double InverseOfCurve(const uint8_t* curve, int p) {
    // The search needs a curve that never falls. With kVariant0Curve, p = 0 matches indices 0 to
    // 11 and gives 5.5; p = 10 lies between 8 at index 12 and 13 at index 13 and gives 12.4.
    int lo = 0;
    while (lo < 256 && curve[lo] < p) ++lo;
    if (lo == 256) return 255.0;
    if (curve[lo] == p) {
        int hi = lo;
        while (hi + 1 < 256 && curve[hi + 1] == p) ++hi;
        return (lo + hi) / 2.0;
    }
    if (lo == 0) return 0.0;
    return (lo - 1) + double(p - curve[lo - 1]) / double(curve[lo] - curve[lo - 1]);
}

// Joins two neighbouring registers, the high byte at the lower number.
uint16_t Pair(const uint8_t* r, int high) {
    return uint16_t(r[high] << 8 | r[high + 1]);
}

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "none";
        case Fault::Stall:
            return "stall";
        case Fault::ShortRead:
            return "short";
        case Fault::EmptyRead:
            return "empty";
        case Fault::Disconnect:
            return "disconnect";
        case Fault::Hang:
            return "hang";
        case Fault::Jam:
            return "jam";
    }
    return "?";
}

}  // namespace

// The element tables and the response are computed once here and survive Reset, so the same
// simulated sensor serves the model's whole life.
ScannerModel::ScannerModel(Options options) {
    memory_.resize(16 * kMemorySize);
    // Marks each select as written so that the first Reset runs through all of memory and lays
    // down the linear gamma tables.
    std::fill(std::begin(selectWritten_), std::end(selectWritten_), true);
    sensitivity_.resize(kSensorElements);
    blackSpread_.resize(kSensorElements);
    for (int e = 0; e < kSensorElements; ++e) {
        // Lamp falloff is a parabola centred on element 659: full light there, 6 % less at 641
        // elements to either side. Each lit element then varies by up to 1.5 % around it.
        double fromCentre = (e - 659.0) / 641.0;
        double lamp = 1.0 - 0.06 * fromCentre * fromCentre;
        sensitivity_[e] = e < kUnlitElements ? 0.0 : lamp * (1.0 + 0.03 * (Uniform(e, 1) - 0.5));
        blackSpread_[e] = 2.0 * (Uniform(e, 2) - 0.5);
    }
    BuildResponse();
    Reset(std::move(options));
}

void ScannerModel::Reset(Options options) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = std::move(options);
    std::fill(std::begin(registers_), std::end(registers_), 0);
    for (int select = 0; select < 16; ++select) {
        // Skips memory that still holds its reset content, which saves clearing a megabyte each
        // time. Code that writes memory_ by a new path must set selectWritten_ too, or its bytes
        // outlive the reset.
        if (!selectWritten_[select]) continue;
        selectWritten_[select] = false;
        uint8_t* memory = &memory_[select * kMemorySize];
        std::fill(memory, memory + kMemorySize, 0);
        // Until the driver uploads its gamma tables the three banks (selects 2, 6 and 10) map
        // 12 bits to 8 linearly.
        if (select % 4 == kGammaSelect && select < kGammaSelect + 12)
            for (int i = 0; i < 4096; ++i) memory[i] = uint8_t(i / 16);
    }
    pending_.clear();
    pendingImage_ = false;
    lineBuffer_.clear();
    op_ = Operation{};
    sheet_.reset();
    position_ = 0;
    last_.reset();
    queue_.clear();
    // The first sheet goes straight into the scanner and the others wait in the queue. Sheets are
    // shared and const, so last_ can bring one back for repeat without copying its pixels.
    for (size_t i = 0; i < options_.sheets.size(); ++i) {
        auto sheet = std::make_shared<const Sheet>(std::move(options_.sheets[i]));
        if (i == 0) {
            sheet_ = sheet;
            last_ = sheet;
        } else {
            queue_.push_back(sheet);
        }
    }
    options_.sheets.clear();
    heldInputs_ = 0;
    pressedInputs_ = 0;
    fault_ = Fault::None;
    faultDelay_ = 0;
    unplugged_ = false;
    recording_ = false;
    transcript_.clear();
    linesDelivered_ = 0;
    owedMicroseconds_ = 0;
    noiseLine_ = 0;
}

void ScannerModel::BuildResponse() {
    for (int p = 0; p < 256; ++p) {
        double level0 = InverseOfCurve(kVariant0Curve, p);
        // Runs the driver's steps backwards: undo the curve, undo the white scaling, then add back
        // the light contained in the dark reference. Picture white (255) inverts to level 247.5,
        // above kShadedWhite, so its reflectance is about 1.02, brighter than the calibration
        // sheet's 1.0.
        pictureReflectance_[0][p] =
            kDarkReferenceLight + (1.0 - kDarkReferenceLight) * level0 / kShadedWhite;
        // Variant 1's curve is a square root.
        double level1 = 255.0 * (p / 255.0) * (p / 255.0);
        // Here 255 gives 1.05 and 128 gives about 0.26.
        pictureReflectance_[1][p] = level1 / kShadedWhite;
    }
}

ScannerModel::Reply ScannerModel::HandlePacket(const uint8_t* packet, size_t length,
                                               std::vector<uint8_t>* answer) {
    Reply reply = Handle(packet, length, answer);
    // The sensor's time for the lines this packet made the device scan, outside the lock so
    // that the model can still be steered meanwhile.
    uint64_t owed = owedMicroseconds_.exchange(0);
    if (owed) std::this_thread::sleep_for(std::chrono::microseconds(owed));
    return reply;
}

// Runs one packet under the lock: 'D' answers with the descriptor fields, 'W' carries register
// frames, 'R' collects the bytes that an earlier read frame left in pending_. A 'W' packet is
// checked whole before its first frame runs, so a malformed one changes nothing.
ScannerModel::Reply ScannerModel::Handle(const uint8_t* packet, size_t length,
                                         std::vector<uint8_t>* answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer->clear();
    // Returns ahead of the fault countdown and the transcript, so transfers to an unplugged device
    // are neither counted nor recorded.
    if (unplugged_) return Reply::Disconnect;
    Fault active = Fault::None;
    // The delay is the number of transfers that still pass normally: with 2, the third is the
    // first one hit. The fault then stays active until SetFault or Reset changes it.
    if (fault_ != Fault::None) {
        if (faultDelay_ > 0)
            --faultDelay_;
        else
            active = fault_;
    }
    Transfer transfer;
    transfer.kind = length ? char(packet[0]) : 0;
    if (length > 1) transfer.out.assign(packet + 1, packet + length);
    // Closes the transcript entry with the answer as it stands at that moment. It moves transfer
    // away, so it may run once per packet, as the last step.
    auto record = [&](Reply reply) {
        transfer.in = *answer;
        if (recording_) transcript_.push_back(std::move(transfer));
        return reply;
    };
    if (active == Fault::Disconnect) {
        unplugged_ = true;
        return record(Reply::Disconnect);
    }
    if (active == Fault::Hang) return record(Reply::None);

    if (length == 1 && packet[0] == 'D') {
        uint16_t fields[4] = {options_.vendorId, options_.productId, 0x0100, 0x0409};
        for (uint16_t f : fields) {
            answer->push_back(uint8_t(f));
            answer->push_back(uint8_t(f >> 8));
        }
    } else if (length >= 2 && packet[0] == 'W' && active != Fault::Stall &&
               ValidFrames(packet + 1, length - 1)) {
        HandleWrite(packet + 1, length - 1, answer);
    } else if (length == 5 && packet[0] == 'R') {
        // The byte count is little-endian, unlike the counts inside frames.
        uint32_t wanted = packet[1] | packet[2] << 8 | packet[3] << 16 | uint32_t(packet[4]) << 24;
        if (active == Fault::EmptyRead) wanted = 0;
        size_t n = std::min<size_t>(wanted, pending_.size());
        // Half is delivered and the rest stays in pending_: with 600 bytes pending, a read of 512
        // returns 256 and leaves 344 for the next one.
        if (active == Fault::ShortRead) n /= 2;
        answer->assign(pending_.begin(), pending_.begin() + n);
        pending_.erase(pending_.begin(), pending_.begin() + n);
    } else {
        // Anything else, and every bulk out while stalled: the pipe stalls, nothing happens.
        answer->assign(1, 1);
        transfer.stalled = true;
    }
    return record(Reply::Answer);
}

// Walks the frames without running them. A header is type, register and a big-endian count; types
// 0x00 and 0x02 carry that many data bytes, 0x01 and 0x03 ask for them. HandleWrite does no bounds
// checks of its own and depends on this one.
bool ScannerModel::ValidFrames(const uint8_t* data, size_t length) const {
    size_t at = 0;
    while (at < length) {
        if (length - at < 4) return false;
        uint8_t type = data[at];
        uint8_t reg = data[at + 1];
        size_t n = size_t(data[at + 2]) << 8 | data[at + 3];
        if (reg > 0x7F || n == 0) return false;
        bool incrementing = type == 0x02 || type == 0x03;
        // An incrementing frame must end within the registers: from 0x7E, two bytes reach 0x7F and
        // pass, three are refused. The test for n == 0 above keeps the subtraction from wrapping.
        if (incrementing && reg + n - 1 > 0x7F) return false;
        if (type == 0x00 || type == 0x02) {
            if (n > 60 || length - at - 4 < n) return false;
            at += 4 + n;
        } else if (type == 0x01 || type == 0x03) {
            at += 4;
        } else {
            return false;
        }
    }
    return at > 0;
}

// Runs checked frames in order. Writes take effect at once; a read frame gathers its bytes into
// pending_, where a later 'R' packet fetches them. Call with mutex_ held.
void ScannerModel::HandleWrite(const uint8_t* data, size_t length, std::vector<uint8_t>* answer) {
    size_t at = 0;
    while (at < length) {
        uint8_t type = data[at];
        uint8_t reg = data[at + 1];
        size_t n = size_t(data[at + 2]) << 8 | data[at + 3];
        if (type == 0x00 || type == 0x02) {
            for (size_t i = 0; i < n; ++i)
                WriteRegister(uint8_t(type == 0x02 ? reg + i : reg), data[at + 4 + i]);
            // Arming the paper sensor is when the next sheet may come in.
            if (type == 0x00 && reg == 0x58) FeedNextSheet();
            at += 4 + n;
            continue;
        }
        // Image bytes a short transfer left behind stay first in line, as in a device's FIFO.
        if (pendingImage_)
            lineBuffer_.insert(lineBuffer_.begin(), pending_.begin(), pending_.end());
        // Unread register bytes are dropped here, so a new read frame starts afresh; image bytes
        // were put back in lineBuffer_ just before.
        pending_.clear();
        pendingImage_ = type == 0x01 && reg == 0x00;
        // Lines are scanned on demand, until the request is covered. With 100-byte lines a request
        // for 250 scans three and leaves 50 bytes buffered. With no operation running, or one
        // without pixels, the request gets whatever is buffered, possibly nothing.
        if (pendingImage_) {
            while (op_.running && op_.lineBytes > 0 && lineBuffer_.size() < n) ProduceLine();
            size_t take = std::min(n, lineBuffer_.size());
            pending_.assign(lineBuffer_.begin(), lineBuffer_.begin() + take);
            lineBuffer_.erase(lineBuffer_.begin(), lineBuffer_.begin() + take);
        } else {
            // Registers are read now and not when 'R' arrives, so the side effects of
            // ReadRegister, such as moving the paper or advancing the memory address, happen once
            // per byte requested.
            for (size_t i = 0; i < n; ++i)
                pending_.push_back(ReadRegister(uint8_t(type == 0x03 ? reg + i : reg)));
        }
        at += 4;
    }
    answer->assign(1, 0);
}

// Stores the value first, since the side effects work from registers_. Register 0x06 is the memory
// port: the select is in 0x03, the address in 0x04 and 0x05, and it advances after each byte,
// wrapping from 0xFFFF to 0 within the same select.
void ScannerModel::WriteRegister(uint8_t reg, uint8_t value) {
    registers_[reg] = value;
    if (reg == 0x06) {
        uint16_t address = Pair(registers_, 0x04);
        selectWritten_[registers_[0x03] & 0x0F] = true;
        memory_[(registers_[0x03] & 0x0F) * kMemorySize + address] = value;
        ++address;
        registers_[0x04] = uint8_t(address >> 8);
        registers_[0x05] = uint8_t(address);
    } else if (reg == 0x07) {
        // Any command ends the running operation and discards its image bytes, buffered or
        // pending, so that they cannot precede the next operation's first line. Pending register
        // bytes are kept.
        lineBuffer_.clear();
        if (pendingImage_) pending_.clear();
        op_.running = false;
        if (value == 0x03) StartOperation();
    }
}

// Registers 0x02 and 0x06 have side effects when read; the others return the byte last stored.
uint8_t ScannerModel::ReadRegister(uint8_t reg) {
    if (reg == 0x02) return Status();
    if (reg == 0x06) {
        uint16_t address = Pair(registers_, 0x04);
        uint8_t value = memory_[(registers_[0x03] & 0x0F) * kMemorySize + address];
        ++address;
        registers_[0x04] = uint8_t(address >> 8);
        registers_[0x05] = uint8_t(address);
        return value;
    }
    return registers_[reg];
}

uint8_t ScannerModel::Status() {
    // Under command 0x01 the paper advances through polling alone, and before the paper bit is
    // computed, so this poll already reports the new position.
    if (registers_[0x07] == 0x01) Move(kStepsPerStatusPoll);
    uint8_t status = options_.variant == 1 ? 0x08 : 0x10;
    if (sheet_ && position_ >= 0 && position_ < sheet_->height) status |= 0x01;
    status |= heldInputs_ | pressedInputs_;
    // A press is reported by one status read and then forgotten; a held input is reported until
    // released.
    pressedInputs_ = 0;
    return status;
}

// Takes a snapshot of the registers, so writing most of them later does not alter lines of the
// running operation. Only command 0x03 leads here.
void ScannerModel::StartOperation() {
    const uint8_t* r = registers_;
    int start = Pair(r, 0x22);
    int clocks = int(Pair(r, 0x24)) - start;
    op_ = Operation{};
    op_.running = true;
    op_.firstElement = start - kWindowClockOffset;
    op_.halfDivider = kHalfDividers[r[0x09] & 7];
    // A window of 1280 clocks at halfDivider 3 gives 853 pixels. The line is that count rounded
    // down to even plus 2, so 854 bytes. An empty or reversed window gives 0, which keeps
    // HandleWrite from scanning lines.
    op_.pixels = clocks > 0 ? clocks * 2 / op_.halfDivider : 0;
    op_.lineBytes = op_.pixels > 0 ? (op_.pixels & ~1) + 2 : 0;
    op_.lit = std::max(0, int(Pair(r, 0x36)) - int(Pair(r, 0x2C)));
    // The gain register counts in eighths: 12 means 1.5.
    op_.gain = r[0x3B] / 8.0;
    const SensorConstants& sensor = kSensor[options_.variant];
    op_.black = sensor.blackBase + sensor.blackStep * SignedOffset(r[0x38]);
    op_.motor = (r[0x45] & 0x10) != 0;
    // The feed to the start of the area happens in one go, before the first line is sampled.
    if (op_.motor) Move(Pair(r, 0x4A));
}

// Samples one line at the current position, appends it to lineBuffer_ and then advances the paper.
void ScannerModel::ProduceLine() {
    owedMicroseconds_ += options_.lineMicroseconds;
    const SensorConstants& sensor = kSensor[options_.variant];
    // Taking the difference of two rounded totals keeps fractional feeds from drifting: at
    // halfDivider 3 the lines move 1, 2, 1, 2 steps, 1.5 on average.
    const int steps =
        op_.motor ? int((op_.line + 1) * op_.halfDivider / 2 - op_.line * op_.halfDivider / 2) : 0;
    // With the motor off the same single row is sampled for each line; this also avoids dividing
    // by zero below.
    const int rows = std::max(1, steps);
    // position_ is measured at the paper sensor and the scan line lies kScanLineSteps further on.
    // Until the sheet gets there the row is negative and reads as background.
    const int firstRow = position_ - kScanLineSteps;
    const double perReflectance = sensor.sensitivity * op_.gain * op_.lit;
    const uint8_t* gamma = &memory_[kGammaSelect * kMemorySize];
    for (int j = 0; j < op_.lineBytes; ++j) {
        // A pixel covers elements e0 up to but not including e1. At halfDivider 3 pixels alternate
        // between one and two elements.
        int e0 = op_.firstElement + j * op_.halfDivider / 2;
        int e1 = op_.firstElement + (j + 1) * op_.halfDivider / 2;
        double signal = 0;
        for (int e = std::max(e0, 0); e < std::min(e1, kSensorElements); ++e) {
            if (sensitivity_[e] == 0) continue;
            double reflectance = 0;
            for (int row = 0; row < rows; ++row) reflectance += Reflectance(firstRow + row, e);
            // Rows are averaged but elements are summed, so a wider pixel collects more signal at
            // the same gain and lit time.
            signal += sensitivity_[e] * reflectance / rows;
        }
        bool onSensor = e0 >= 0 && e0 < kSensorElements;
        double value = op_.black + perReflectance * signal;
        if (onSensor) value += sensor.blackSpread * blackSpread_[e0];
        // Two uniform numbers add up to triangular noise of at most 0.6 levels either way.
        // noiseLine_ runs on across operations, so repeated scans of one spot differ, while Reset
        // restarts the sequence.
        double u = Uniform(uint32_t(j + op_.firstElement + 4096), uint32_t(noiseLine_ * 2 + 1));
        double v = Uniform(uint32_t(j + op_.firstElement + 4096), uint32_t(noiseLine_ * 2 + 2));
        value += 0.6 * (u + v - 1.0);
        // Sixteen 12-bit steps make one level, and the added 8 is half a level: with the linear
        // table 99.6 becomes 1601 and reads 100. The clamp also keeps the index within the 4096
        // gamma entries.
        int raw12 = std::clamp(int(std::floor(value * 16.0 + 8.0)), 0, 4095);
        lineBuffer_.push_back(gamma[raw12]);
    }
    ++noiseLine_;
    ++op_.line;
    ++linesDelivered_;
    if (steps) Move(steps);
}

// Everything off the sheet, in either direction, is background. A calibration sheet ignores its
// pixels and is white throughout.
double ScannerModel::Reflectance(int row, int element) const {
    int column = element - kUnlitElements;
    if (!sheet_ || row < 0 || row >= sheet_->height || column < 0 || column >= sheet_->width)
        return kBackgroundReflectance;
    if (sheet_->calibrationWhite) return 1.0;
    return pictureReflectance_[options_.variant]
                              [sheet_->pixels[size_t(row) * sheet_->width + column]];
}

// During a jam the position stands still while ProduceLine goes on delivering lines from the same
// rows.
void ScannerModel::Move(int steps) {
    if (!sheet_ || fault_ == Fault::Jam) return;
    position_ += steps;
    // Past the scan line the sheet drops out of the scanner.
    if (position_ >= sheet_->height + kScanLineSteps) sheet_.reset();
}

// Does nothing while a sheet is in the scanner. Queued sheets go before a repeat of the last one.
// Runs with mutex_ held.
void ScannerModel::FeedNextSheet() {
    if (sheet_) return;
    if (!queue_.empty()) {
        sheet_ = queue_.front();
        queue_.pop_front();
    } else if (options_.repeat && last_) {
        sheet_ = last_;
    } else {
        return;
    }
    last_ = sheet_;
    position_ = 0;
}

// Replaces a sheet already in the scanner, even in the middle of a scan, and leaves the queue
// alone.
void ScannerModel::InsertSheet(Sheet sheet) {
    std::lock_guard<std::mutex> lock(mutex_);
    sheet_ = std::make_shared<const Sheet>(std::move(sheet));
    last_ = sheet_;
    position_ = 0;
}

// The sheet waits here even if the scanner is empty; FeedNextSheet brings it in when the paper
// sensor is armed.
void ScannerModel::QueueSheet(Sheet sheet) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::make_shared<const Sheet>(std::move(sheet)));
}

void ScannerModel::RemoveSheets() {
    std::lock_guard<std::mutex> lock(mutex_);
    sheet_.reset();
    queue_.clear();
    // Without this, repeat would feed the removed sheet again.
    last_.reset();
}

void ScannerModel::SetRepeat(bool repeat) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.repeat = repeat;
}

namespace {
// These bits must stay clear of 0x01, 0x08 and 0x10, which Status sets itself. Numbers other than
// 1 to 3 share one bit.
uint8_t InputBit(int button) {
    switch (button) {
        case 1:
            return 0x20;
        case 2:
            return 0x40;
        case 3:
            return 0x80;
        default:
            return 0x04;
    }
}
}  // namespace

void ScannerModel::PressButton(int button) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Latched until the next status read, so a press between two polls is not lost; several
    // presses of one button before it count as one.
    pressedInputs_ |= InputBit(button);
}

void ScannerModel::HoldButton(int button, bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held)
        heldInputs_ |= InputBit(button);
    else
        heldInputs_ &= uint8_t(~InputBit(button));
}

void ScannerModel::SetVariant(int variant) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Folds other numbers to 0 because the variant is used as an array index.
    options_.variant = variant == 1 ? 1 : 0;
}

void ScannerModel::SetIds(uint16_t vendorId, uint16_t productId) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.vendorId = vendorId;
    options_.productId = productId;
}

void ScannerModel::SetFault(Fault fault, uint32_t afterTransfers) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
    faultDelay_ = afterTransfers;
    // Clearing the fault also plugs the device back in; setting a different fault leaves it
    // unplugged.
    if (fault == Fault::None) unplugged_ = false;
}

bool ScannerModel::Unplugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unplugged_;
}

bool ScannerModel::PaperAtSensor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sheet_ && position_ >= 0 && position_ < sheet_->height;
}

bool ScannerModel::SheetInScanner() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sheet_ != nullptr;
}

int ScannerModel::SheetPosition() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps its last value after the sheet has dropped out, until another one comes in.
    return position_;
}

std::string ScannerModel::SheetName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sheet_ ? sheet_->name : "";
}

size_t ScannerModel::QueuedSheets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

uint8_t ScannerModel::Register(uint8_t reg) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The stored byte, without the side effects of a read by the driver: 0x02 does not give the
    // live status here, and no press is consumed.
    return registers_[reg & 0x7F];
}

uint8_t ScannerModel::Memory(uint8_t select, uint16_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return memory_[(select & 0x0F) * kMemorySize + address];
}

uint64_t ScannerModel::LinesDelivered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return linesDelivered_;
}

void ScannerModel::StartTranscript() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starts over with an empty list; recording then goes on until Reset.
    transcript_.clear();
    recording_ = true;
}

std::vector<Transfer> ScannerModel::Transcript() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transcript_;
}

// Reads the members directly, since the public getters lock mutex_ again and it is not recursive.
// Text beyond 255 characters, as from a long sheet name, is cut off.
std::string ScannerModel::Describe() const {
    std::lock_guard<std::mutex> lock(mutex_);
    char text[256];
    snprintf(text, sizeof text,
             "sheet=%s position=%d paper=%d queued=%zu repeat=%d variant=%d ids=%04x:%04x "
             "command=0x%02x lines=%llu fault=%s%s",
             sheet_ ? sheet_->name.c_str() : "-", sheet_ ? position_ : 0,
             sheet_ && position_ >= 0 && position_ < sheet_->height ? 1 : 0, queue_.size(),
             options_.repeat ? 1 : 0, options_.variant, options_.vendorId, options_.productId,
             registers_[0x07], static_cast<unsigned long long>(linesDelivered_), FaultName(fault_),
             unplugged_ ? " unplugged" : "");
    return text;
}

}  // namespace slimsim
