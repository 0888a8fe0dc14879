/*
 * Turns a ScanSetup into the 128 register values of one controller operation by arithmetic alone,
 * without touching the device. BuildRegisterImage lays the setup, window and exposure over the
 * variant's defaults, then calls helpers that read earlier results back out of the same image and
 * store their own in it. Their order therefore matters: the line time determines 0x46, MotorSpeed
 * needs both, and the repeat count it leaves in 0x19 is an input of LineTiming.
 */
#include "driver/controller/controller.h"

#include <algorithm>
#include <cmath>

namespace slimdrv {
namespace {

// The high byte goes into the lower-numbered register, so 2500 is stored as 0x09, 0xC4; bits above
// the sixteenth are dropped.
void Put16(RegisterImage& r, int reg, unsigned value) {
    r[reg] = uint8_t(value >> 8);
    r[reg + 1] = uint8_t(value);
}

unsigned Get16(const RegisterImage& r, int reg) {
    return r[reg] * 256u + r[reg + 1];
}

// Horizontal divider selected by the low three bits of register 0x09.
double HorizontalDivider(const RegisterImage& r) {
    static const double kDivider[8] = {1, 1.5, 2, 3, 4, 6, 8, 12};
    return kDivider[r[0x09] & 7];
}

int BitsPerPixel(const RegisterImage& r) {
    switch (r[0x09] & 0x38) {
        case 0x00:
            return 1;
        case 0x08:
            return 2;
        case 0x10:
            return 4;
        case 0x20:
            return 16;
        default:
            return 8;
    }
}

// Width of the window in output pixels.
int WindowPixels(const RegisterImage& r) {
    // End minus start is counted in 600-dpi pixels at every resolution, hence the division: 1296
    // pixels at 300 dpi span 2592, and divider 2 gives 1296 back.
    double clocks = double((int(r[0x24]) - int(r[0x22])) * 256 - int(r[0x23]) + int(r[0x25]));
    return int(clocks / HorizontalDivider(r));
}

}  // namespace

RegisterImage DefaultRegisterImage(SensorVariant variant) {
    RegisterImage r{};
    const bool v1 = variant == kVariant1;
    r[0x0B] = v1 ? 0x02 : 0x09;
    r[0x0D] = v1 ? 0x25 : 0x65;
    r[0x0E] = v1 ? 0x06 : 0x13;
    r[0x0F] = 0x05;
    r[0x10] = 0x0A;
    r[0x11] = v1 ? 0x01 : 0x05;
    r[0x12] = v1 ? 0x02 : 0x07;
    r[0x13] = v1 ? 0x03 : 0x00;
    r[0x14] = v1 ? 0x04 : 0x01;
    r[0x17] = v1 ? 0x04 : 0x06;
    r[0x18] = v1 ? 0x07 : 0x02;
    r[0x1A] = 0x01;
    r[0x1B] = 0x01;
    r[0x1D] = 0x0F;
    r[0x2A] = 0x0F;
    r[0x2B] = 0xFF;
    r[0x45] = 0x13;
    r[0x53] = 0x01;
    r[0x55] = 0x1B;
    r[0x56] = 0x08;
    r[0x57] = 0x15;
    r[0x59] = 0x26;
    r[0x5A] = 0x62;
    r[0x5B] = 0xF6;
    r[0x70] = 0x73;
    return r;
}

// Returns the line time T, per channel if divided is set. With variant 0 defaults and a line
// length of 2500, tb and tp are 1 and T is 1 - 0 + 3 + 2500 = 2504.
int LineTiming(RegisterImage& r, bool divided) {
    const int L = int(Get16(r, 0x20));
    const int tpsel = r[0x0A] & 3;
    const int tpf = (r[0x0A] >> 2) & 3;
    const int eL = r[0x0E] & 0x0F;
    const int eH = r[0x0E] >> 4;
    const int d7 = r[0x0D] >> 7;
    const int m = r[0x26] & 7;
    const int rr = r[0x19] & 0x7F;
    const int b = (r[0x0B] >> 3) & 3;
    auto eightFor3 = [](int v) { return v == 3 ? 8 : v; };
    const int s1 = eightFor3((r[0x51] >> 4) & 3);
    const int s2 = eightFor3((r[0x51] >> 6) & 3);
    const int z = r[0x50] & 0x3F;
    const int M = int(Get16(r, 0x46));

    const int ch = (m == 1 || m == 5) ? 3 : 1;
    int tp = 1;
    if (tpsel != 0) {
        tp = tpf + 2;
        if (tp == 5) tp = 6;
    }
    int tb = 1;
    if (b == 0)
        tb = (eL + 2 * eH + 1) * (d7 + 1) + (1 - d7) * (rr != 0 ? 1 : 0);
    else if (b == 2)
        tb = 3;

    int T = ((tb - d7 + 3) * tp + L) * ch;
    if (rr == 0) {
        if (b == 0) T += ch;
    } else {
        const int h = (rr + 1) / 2;
        const int u = m != 0 ? 8 : 24;
        const int q = (h + u - 1 + (L + tb) * u + u / 2) / (u * rr) + 1;
        const int rem = (u * rr * q - (h + u - 1)) % u;
        T = q + L + tb + 4;
        if (rem == 0) T += 1;
        T *= ch;
    }
    // X lies between 1 and T, and the test for zero protects the modulo. While 0x46 is still 0, X
    // is simply T, so it must be computed again once 0x46 is set.
    const int X = T == 0 ? 0 : T - int((int64_t(z + 2 * s2 + 4 * s1) * M * 4) % T);
    r[0x53] = uint8_t(X & 0xFF);
    r[0x52] = uint8_t((X >> 8) & 0xFF);
    r[0x51] = uint8_t(r[0x51] | ((X >> 16) & 3));
    return divided ? T / ch : T;
}

// Needs the window and divider registers set. For 1296 eight-bit pixels in a default image, B is
// 3890 and F is 256 - 3 - 217 = 36, stored as 34.
void BufferThreshold(RegisterImage& r) {
    const int P = WindowPixels(r);
    const int B = ((3 * P * (BitsPerPixel(r) / 8)) & ~1) + 2;
    const int base = (r[0x42] >> 6) == 1 ? 512 : 256;
    int F = base - B / 1024 - 217;
    if (r[0x50] == 0) F -= ((r[0x54] & 7) * B + 1023) / 1024;
    if (F > 2) F -= 2;
    r[0x4E] = uint8_t(F);
    r[0x4F] = 0;
}

void MotorSpeed(int lineTime, RegisterImage& r) {
    const double T = lineTime;
    const double P = WindowPixels(r);
    const double x = HorizontalDivider(r);
    const double bpc = (r[0x26] & 7) != 0 ? 8 : 24;
    const double mult = (r[0x09] & 7) >= 2 ? 4 : 1;
    const double c = T * bpc * 1000;
    const double d = std::max(2.0, std::floor(mult * 9.6e7 / c));
    const double ch3 = (r[0x26] & 7) == 5 ? 3 : 1;
    // P cancels out of the quotient; the test only avoids dividing zero by zero for an empty
    // window.
    double g = P == 0 ? d : std::ceil(P * 9.6e7 / (P * ch3 * 1000 * T * 8));
    g = std::min(std::max(g, d), 65.0);
    const double e = std::min(std::max(std::floor(1.728e9 / c), d), 65.0);
    const double M = Get16(r, 0x46);
    double l = std::min(std::max(std::ceil(9.6e7 / (M * bpc * 4800)), d), 65.0);
    if (l > e) {
        g = e;
        l = e;
    }
    // The first speed step i and repeat count r whose product with the divider covers twelve
    // clocks, within the motor's limits.
    int o = 1, rep = 0;
    double i = g;
    // With rep 0, i climbs to its limit e; after that i stays at l while o and rep grow together
    // from 2. For T = 2504 at 600 dpi, i climbs from 5 to 12 and rep stays 0.
    for (;;) {
        if (o * i * x >= 12 && i <= e && (rep + 1) * i >= g) break;
        if (rep == 0 && i < e) {
            i += 1;
        } else {
            ++o;
            rep = o;
            i = l;
        }
    }
    r[0x19] = uint8_t(rep);
    // Both values lie between 2 and 65, so the stored one fits 0 to 63.
    r[0x08] = uint8_t(int(std::max(i, l)) - 2);
}

RegisterImage BuildRegisterImage(const ScanSetup& s, SensorVariant v) {
    RegisterImage r = DefaultRegisterImage(v);
    r[0x26] = 0x14;
    r[0x29] = 0x03;
    r[0x38] = r[0x39] = r[0x3A] = uint8_t(s.offset);
    r[0x3B] = r[0x3C] = r[0x3D] = uint8_t(s.gain);
    Put16(r, 0x3E, s.setupWord1);
    Put16(r, 0x40, s.setupWord0);
    r[0x42] = s.setupWord12 != 0 ? 0x26 : 0x20;
    r[0x45] = s.motorOn != 0 ? uint8_t(r[0x45] | 0x10) : uint8_t(r[0x45] & ~0x10);

    const int dpi = s.hardwareDpi != 0 ? s.hardwareDpi : 600;
    const int q = 6000 / dpi;
    // Each threshold is ten times the divider it selects: 300 dpi gives q = 20, k = 2 and divider
    // 2.
    const int k = q >= 120  ? 7
                  : q >= 80 ? 6
                  : q >= 60 ? 5
                  : q >= 40 ? 4
                  : q >= 30 ? 3
                  : q >= 20 ? 2
                  : q >= 15 ? 1
                            : 0;
    r[0x09] = uint8_t(0x18 + k);

    const int s0 = r[0x1D];
    Put16(r, 0x1E, unsigned(s0));
    const unsigned start = ((unsigned(s.xStart) * 600 / unsigned(dpi)) % 65536) + unsigned(s0);
    const unsigned end = start + unsigned(s.pixels) * 600 / unsigned(dpi);
    Put16(r, 0x22, start);
    Put16(r, 0x24, end);
    Put16(r, 0x4A, s.feedSteps);

    const unsigned lampStart = v == kVariant1 ? 200 : 1300;
    const unsigned minimum = (v == kVariant1 ? 1305u : 1300u) + unsigned(s0) + 20;
    // A short exposure does not shorten the line below the minimum (1335 for variant 0), while
    // 0x36 keeps the requested exposure.
    Put16(r, 0x20, std::max<unsigned>(s.exposure, minimum));
    for (int reg = 0x2C; reg <= 0x34; reg += 2) Put16(r, reg, lampStart);
    Put16(r, 0x36, s.exposure);

    const int t1 = LineTiming(r, false);
    // At 600 dpi, T = 2504 gives 626. The floor of 2 also keeps MotorSpeed from dividing by zero.
    Put16(r, 0x46, unsigned(std::max(2, dpi * t1 / 2400)));
    const int t2 = LineTiming(r, true);
    BufferThreshold(r);
    MotorSpeed(t2, r);
    // MotorSpeed may have changed 0x19, which alters the line time and so the remainder in
    // 0x52/0x53.
    LineTiming(r, true);
    BufferThreshold(r);
    r[0x48] = r[0x46];
    r[0x49] = r[0x47];
    return r;
}

}  // namespace slimdrv
