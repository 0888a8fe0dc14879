// The scanner simulator: a software model of the card scanner behind its two bulk pipes, served
// as a socket device (usbscan<N> in a device folder, or over loopback TCP; see
// driver/usb/usb_transport.h) so that the driver runs unchanged against it, in tests and for
// users without hardware. This header owns the device model (registers, command and status
// registers, memory port, sensor, paper path, front-panel inputs, faults and the transcript) and
// the server that puts it on a socket.
//
// How the model's numbers meet the driver's calibration
// -----------------------------------------------------
// The driver calibrates by searching offset and exposure codes and then measuring per-element
// dark and white references; the model is built so that each search converges well inside its
// try limits for both sensor variants, and so that a calibrated scan returns the picture on the
// sheet. The numbers (8-bit levels, "lit" = exposure register 0x36/0x37 minus lamp start
// 0x2C/0x2D, in pixel clocks; gain g = register 0x3B / 8):
//
//  - Sensor: 1,300 elements at 600 dpi; elements 0..17 are unlit (they see no light), so the
//    driver's margin search finds 18 (margin600 18, margin300 9). Element e sees column e - 18
//    of the sheet. Window: first element = (0x22/0x23) - 15, width in clocks =
//    (0x24/0x25) - (0x22/0x23), divider x from 0x09 bits 0..2 (1, 1.5, 2, 3, 4, 6, 8, 12);
//    P = width / x pixels, each line is (P rounded down to even) + 2 bytes; elements past the
//    sensor read as black. At x = 2 (300 dpi) a pixel averages the picture under an element
//    pair and bins their charge, so it gives twice a single element's signal: that is why the
//    driver's 300-dpi gain codes are half its 600-dpi ones and the default exposure suits both.
//  - Level of a pixel = black + S * g * lit * sensitivity * reflectance (summed over the binned
//    elements) + noise, clipped to 0..255 (through the 12-bit gamma table the driver uploads to
//    memory select 2, bank 0; a linear table until then).
//      variant 0: S = 0.1167, black = 17 + 4 * o (o = offset code 0..31, or -(code - 31) for
//                 32..62), plus a fixed per-element black spread of +-0.8;
//      variant 1: S = 0.21, black = 4 * o (0 at code 0, the code the driver uses), no spread.
//    Sensitivity: 0.94..1.015 (a lamp fall-off towards both ends times +-1.5 % per element).
//    Noise: deterministic, triangular within +-0.6 levels, different on every line.
//  - Offset search (variant 0, lamp lit 10 clocks, gain 12/6): the darkest average is about
//    black + 1.8 at 600 dpi (+ 3.5 at 300 dpi), so codes 1, 0, 32, 33 give about 23, 19, 15, 11
//    at 600 dpi: the search ends at code 33 (or 34 at 300 dpi) after 4-5 tries.
//  - Exposure search (brightest 8/4-pixel average of the white sheet, window 212..228):
//      variant 0, 600 and 300 dpi: 9 + 0.178 * lit; from exposure 1310 (lit 10) in steps of 50
//                 it lands near exposure 2460-2510 after about 24 tries (8.9 levels a step);
//      variant 1, 600 dpi: 0.107 * lit; from 1315 (lit 1115) it lands near 2215-2265 after
//                 about 19 tries (5.3 levels a step);
//      variant 1, 300 dpi: 0.32 * lit; from 1315 the line is saturated and the search steps
//                 down by 10 until about 905-935 (lit ~705-735), about 40 tries (3.2 levels a step).
//    Every step is smaller than the 16-level window, so no search can jump over it.
//  - Dark reference (variant 0): about black + 1.8, inside the driver's 5 < v < 70 filter.
//    White reference: about 200-225 on lit elements; unlit elements stay below 88 and so keep
//    white 0 (below their dark level: the driver must cope with white < dark there).
//  - Background plate: reflectance 0.30, raw about 73 (variant 0) or 64 (variant 1) with the
//    calibrated exposure, so the background level the driver stores (brightest + 30) stays
//    above what the plate gives after shading, and the plate never counts as paper.
//  - Sheets: a picture value p (0..255) is not a raw reflectance but "what the calibrated
//    driver should deliver": its reflectance is chosen as the inverse of the variant's output
//    curve (variant 0: the driver's curve A, variant 1: curve B, a square root), divided by
//    255 / 1.05 (the driver divides by 1.05 x the white reference). So p comes back as p up to
//    quantisation and noise; pictures may be up to 5 % whiter than the calibration sheet. The
//    built-in "white" calibration sheet is reflectance 1.0 exactly; calibrate with it. The
//    driver's leading- and trailing-edge search needs paper a little below full white: the
//    sample card's paper is 235.
//
// Paper path (in motor steps of 1/600 inch, position = how far the sheet's leading edge is past
// the paper sensor): a sheet waits at position 0; the paper sensor (status bit 0) sees it while
// 0 <= position < height; the scan line is 420 steps (0.7 inch) past the sensor, so it sees sheet
// row position - 420, else the background plate; a sheet whose trailing edge has passed the scan
// line (position >= height + 420) has left the scanner. Command 0x03 first moves feedSteps
// (0x4A/0x4B), then x steps per delivered line (one per line at 600 dpi, two at 300), both only
// while the motor bit (0x45 bit 4) is set; command 0x01 moves the sheet 30 steps per status
// read. The next sheet (from the queue, or the last one again with repeat) enters the slot when
// the host arms the paper sensor (a single write to register 0x58, as every paper-sensor read
// does) while the scanner is empty, so ejecting or measuring the background never grabs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/usb/tcp_socket.h"

namespace slimsim {

inline constexpr int kSensorElements = 1300;
inline constexpr int kUnlitElements = 18;
inline constexpr int kWindowClockOffset = 15;
inline constexpr int kScanLineSteps = 420;  // paper sensor to scan line
inline constexpr int kStepsPerStatusPoll = 30;
inline constexpr double kBackgroundReflectance = 0.30;

// A sheet: a grey picture at 600 dpi, row 0 its leading edge, column 0 under the first lit
// element. calibrationWhite marks the built-in calibration sheet (reflectance 1.0 throughout).
struct Sheet {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height, row by row
    bool calibrationWhite = false;
};

// The built-in sample card (2.0 x 3.5 inch, drawn by code: text-like blocks, rules, a logo, a
// gradient, on paper of value 235) and the calibration sheet (the full lit width x 3.5 inch).
Sheet SampleCard();
Sheet WhiteSheet();

// Loads an 8-bit grey BMP or PNG file (PNG in any colour type is converted to grey). A Windows
// build reads BMP only and refuses a PNG file with an error that says so.
bool LoadSheet(const std::string& path, Sheet* sheet, std::string* error);

// "card", "white" or a file name.
bool SheetFromArgument(const std::string& argument, Sheet* sheet, std::string* error);

enum class Fault {
    None,
    Stall,       // every bulk out is stalled (status byte 1), nothing is applied
    ShortRead,   // every bulk in delivers half of what it would
    EmptyRead,   // every bulk in delivers nothing
    Disconnect,  // the device vanishes: connections are closed, new ones refused
    Hang,        // packets are taken but never answered
    Jam,         // the paper does not move
};

// One packet exchanged with the host: its tag ('D', 'W', 'R', or whatever arrived), the bytes
// after the tag, the answer, and whether it was stalled.
struct Transfer {
    char kind = 0;
    std::vector<uint8_t> out;
    std::vector<uint8_t> in;
    bool stalled = false;
};

struct Options {
    int variant = 0;
    uint16_t vendorId = 0x0A53;
    uint16_t productId = 0x3000;
    std::vector<Sheet> sheets;  // fed in this order, the first one waiting at the start
    bool repeat = false;        // feed the last sheet again whenever the scanner is empty
    // The time the sensor takes per line, as a real scanner needs it (0: lines come at once);
    // what lets a person watch a scan, or press Abort in the middle of one.
    uint32_t lineMicroseconds = 0;
};

// The device. Thread-safe: the server calls HandlePacket while tests or the control socket
// steer it from other threads.
class ScannerModel {
  public:
    explicit ScannerModel(Options options);

    // Puts the model back as a new one made with options would be (registers, memory, paper,
    // inputs, faults, transcript), without building its fixed sensor tables again: what lets one
    // model serve many short sessions, as the fuzz target's inputs are.
    void Reset(Options options);

    enum class Reply { Answer, None, Disconnect };
    // Handles one packet from the host and fills the answer to send.
    Reply HandlePacket(const uint8_t* packet, size_t length, std::vector<uint8_t>* answer);

    // Control.
    // InsertSheet takes out whatever is in the scanner and puts sheet at the sensor; a queued
    // sheet is fed when the scanner is empty and the host looks for paper; RemoveSheets empties
    // the scanner and the queue.
    void InsertSheet(Sheet sheet);
    void QueueSheet(Sheet sheet);
    void RemoveSheets();
    void SetRepeat(bool repeat);
    // Front-panel inputs as the driver numbers its buttons: 1, 2, 3 are status bits 5, 6, 7 and
    // 0 is bit 2. A press shows in the next status read; a held input until released.
    void PressButton(int button);
    void HoldButton(int button, bool held);
    void SetVariant(int variant);
    void SetIds(uint16_t vendorId, uint16_t productId);
    // The fault takes effect after the given number of further packets and lasts until
    // SetFault(Fault::None).
    void SetFault(Fault fault, uint32_t afterTransfers = 0);
    bool Unplugged() const;

    // Observation.
    bool PaperAtSensor() const;
    bool SheetInScanner() const;
    int SheetPosition() const;  // steps past the sensor; meaningful while SheetInScanner()
    std::string SheetName() const;
    size_t QueuedSheets() const;
    uint8_t Register(uint8_t reg) const;
    uint8_t Memory(uint8_t select, uint16_t address) const;
    uint64_t LinesDelivered() const;
    void StartTranscript();  // clears and records from now on
    std::vector<Transfer> Transcript() const;
    std::string Describe() const;  // one line for the control client

  private:
    Reply Handle(const uint8_t* packet, size_t length, std::vector<uint8_t>* answer);
    void HandleWrite(const uint8_t* data, size_t length, std::vector<uint8_t>* answer);
    bool ValidFrames(const uint8_t* data, size_t length) const;
    void WriteRegister(uint8_t reg, uint8_t value);
    uint8_t ReadRegister(uint8_t reg);
    uint8_t Status();
    void StartOperation();
    void ProduceLine();
    void Move(int steps);
    void FeedNextSheet();
    double Reflectance(int row, int element) const;
    void BuildResponse();

    mutable std::mutex mutex_;
    Options options_;
    uint8_t registers_[128] = {};
    std::vector<uint8_t> memory_;     // 16 selects x 64 KiB, addressed by register 0x03 & 0x0F
    bool selectWritten_[16] = {};     // since the last Reset: only these are filled again
    std::vector<uint8_t> pending_;    // answer to the next bulk in
    bool pendingImage_ = false;       // pending_ holds image bytes
    std::deque<uint8_t> lineBuffer_;  // produced image bytes not yet requested

    // The operation started by command 0x03.
    struct Operation {
        bool running = false;
        int firstElement = 0;
        int halfDivider = 2;  // divider x times 2
        int pixels = 0;
        int lineBytes = 0;
        int lit = 0;
        double gain = 0;
        double black = 0;
        bool motor = false;
        uint64_t line = 0;  // lines of this operation
    } op_;

    std::shared_ptr<const Sheet> sheet_;  // the sheet in the scanner, if any
    int position_ = 0;
    std::shared_ptr<const Sheet> last_;
    std::deque<std::shared_ptr<const Sheet>> queue_;

    uint8_t heldInputs_ = 0;
    uint8_t pressedInputs_ = 0;

    Fault fault_ = Fault::None;
    uint32_t faultDelay_ = 0;
    bool unplugged_ = false;

    bool recording_ = false;
    std::vector<Transfer> transcript_;
    uint64_t linesDelivered_ = 0;
    std::atomic<uint64_t> owedMicroseconds_{0};  // line time not yet waited for
    uint64_t noiseLine_ = 0;

    // Per element: sensitivity and black spread; per picture value and variant: reflectance.
    std::vector<double> sensitivity_, blackSpread_;
    double pictureReflectance_[2][256] = {};
};

// Where a simulator listens over TCP: a loopback address (the simulator is never reachable from
// the network) and a port, 0 for any free one.
struct TcpAddress {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
};

// Serves a model on <folder>/usbscan<index> (and, for the daemon, a control socket
// <folder>/slimscan<index>.control) on a thread of its own; or over TCP, announced by the entry
// file <folder>/usbscan<index>.tcp (driver/usb/tcp_socket.h), for drivers on systems without
// local sockets. Only TCP serving (without the control socket) is built for Windows.
class Simulator {
  public:
    Simulator(std::string folder, int index, Options options);
    Simulator(std::string folder, int index, Options options, TcpAddress tcp);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Creates the folder when needed (private to the user) and starts serving; a folder that
    // others may enter is refused, and so is a device index a running simulator serves.
    bool Start(bool withControl, std::string* error);
    // Stops serving, closes every connection and removes the socket or entry file.
    void Stop();
    ScannerModel& model() { return model_; }
    std::string devicePath() const;  // the socket, or the entry file
    std::string controlPath() const;
    uint16_t port() const { return entry_.port; }  // the TCP port served, once started

  private:
    enum class Outcome { Keep, Drop, DisconnectAll };
    struct Client {
        slimdrv::tcp::Socket socket;
        bool trusted = false;        // has sent the client key (TCP)
        std::vector<uint8_t> input;  // bytes of packets not complete yet (TCP)
    };
    bool ListenTcp(std::string* error);
    void Serve();
    Outcome ServeStream(Client& client, std::vector<uint8_t>& buffer, std::vector<uint8_t>* answer);
    Outcome ServePacket(Client& client, std::vector<uint8_t>& buffer, std::vector<uint8_t>* answer);
    void ServeControl(slimdrv::tcp::Socket fd);
    void DropClients();

    std::string folder_;
    int index_;
    ScannerModel model_;
    std::optional<TcpAddress> tcp_;
    slimdrv::tcp::Entry entry_;
    slimdrv::tcp::Socket listener_ = slimdrv::tcp::kNoSocket;
    slimdrv::tcp::Socket control_ = slimdrv::tcp::kNoSocket;
    slimdrv::tcp::Waker waker_;
    std::vector<Client> clients_;
    std::thread thread_;
};

// Runs one control command ("insert card", "press 1", "fault stall after 3", "status", ...)
// on a model; the answer starts with "ok" or "error".
std::string RunControlCommand(ScannerModel& model, const std::string& command);

// Sends a command to a running daemon's control socket and returns its answer (not on Windows).
bool SendControlCommand(const std::string& controlPath, const std::string& command,
                        std::string* answer);

}  // namespace slimsim
