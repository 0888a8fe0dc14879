// The simulator's own behaviour: wire, registers, memory port, line contents, paper path,
// front-panel inputs and faults, seen through the real transport.
#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include <chrono>

#include "simulator/sim_fixture.h"

namespace lumo::test {
namespace {

using slimsim::Fault;
using slimsim::Options;
using slimsim::Sheet;

Options WithSheets(std::vector<Sheet> sheets, int variant = 0) {
    Options options;
    options.variant = variant;
    options.sheets = std::move(sheets);
    return options;
}

// A sheet of one value, or of rows given value by value.
Sheet Plain(int width, int height, uint8_t value, const char* name = "plain") {
    Sheet s;
    s.name = name;
    s.width = width;
    s.height = height;
    s.pixels.assign(size_t(width) * height, value);
    return s;
}

#ifndef _WIN32
// Socket devices and folder permissions are Linux's.

// Connects a raw socket to the device, for packets the transport would never send.
class RawClient {
  public:
    explicit RawClient(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(fd_); }
    bool connected() const { return connected_; }
    // Sends a packet and returns the answer (or nothing after a second without one).
    Bytes Exchange(const Bytes& packet) {
        send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL);
        pollfd p{fd_, POLLIN, 0};
        Bytes answer(1 << 17);
        if (poll(&p, 1, 1000) != 1) return {};
        ssize_t n = recv(fd_, answer.data(), answer.size(), 0);
        answer.resize(n > 0 ? size_t(n) : 0);
        return answer;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST_F(SimulatorTest, TheDeviceNamesItselfAndItsVariant) {
    Options options;
    options.vendorId = 0x0400;
    options.productId = 0x1002;
    Serve(options);
    uint16_t vendor = 0, product = 0;
    slimdrv::DeviceHandle handle = slimdrv::OpenScanner(false, &product, &vendor, nullptr);
    ASSERT_NE(handle, slimdrv::kInvalidDevice);
    EXPECT_EQ(vendor, 0x0400);
    EXPECT_EQ(product, 0x1002);
    slimdrv::CloseDevice(handle);

    // Unsupported ids are not offered as a scanner.
    model().SetIds(0x0400, 0x1003);
    EXPECT_FALSE(slimdrv::ProbeScanner());

    model().SetIds(0x0A53, 0x3000);
    ASSERT_TRUE(Open());
    EXPECT_EQ(Status() & 0x18, 0x10);  // variant 0: bit 4, not bit 3
    model().SetVariant(1);
    EXPECT_EQ(Status() & 0x18, 0x08);  // variant 1: bit 3 set, bit 4 clear
}

// The driver trusts only a device folder nobody else can reach: the simulator makes a missing
// one private (parents included) and refuses one open to others rather than loosen nothing and
// serve in vain.
TEST_F(SimulatorTest, TheDeviceFolderIsPrivate) {
    const fs::path made = scratch_.path() / "made" / "dev";
    slimsim::Simulator fresh(made.string(), 0, Options{});
    std::string error;
    ASSERT_TRUE(fresh.Start(false, &error)) << error;
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
    fresh.Stop();

    const fs::path open = scratch_.path() / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    slimsim::Simulator refused(open.string(), 0, Options{});
    EXPECT_FALSE(refused.Start(false, &error));
    EXPECT_THAT(error, ::testing::HasSubstr("chmod 700"));
    EXPECT_FALSE(fs::exists(open / "usbscan0"));
    EXPECT_EQ(fs::status(open).permissions() & fs::perms::others_exec, fs::perms::others_exec)
        << "left as it was";
}

TEST_F(SimulatorTest, MalformedPacketsAreStalledAndChangeNothing) {
    Serve({});
    RawClient client(sim_->devicePath());
    ASSERT_TRUE(client.connected());
    const Bytes stall = {1};
    std::vector<Bytes> malformed = {
        {},                                               // empty packet
        {'X'},                                            // unknown tag
        {'D', 0},                                         // descriptor request with trailing bytes
        {'R', 1, 0, 0},                                   // bulk in with a short length field
        {'W'},                                            // bulk out without frames
        {'W', 0x00, 0x10, 0, 2, 0x55},                    // frame shorter than its length
        {'W', 0x00, 0x10, 0, 0},                          // write of no bytes
        {'W', 0x02, 0x80, 0, 1, 0x55},                    // register beyond 0x7F
        {'W', 0x02, 0x7F, 0, 2, 0x55, 0x55},              // incrementing past 0x7F
        {'W', 0x01, 0x02, 0, 0},                          // read of no bytes
        {'W', 0x03, 0x7E, 0, 3},                          // incrementing read past 0x7F
        {'W', 0x04, 0x10, 0, 1, 0x55},                    // unknown frame type
        {'W', 0x00, 0x10, 0, 1, 0x55, 0x00},              // trailing garbage after a frame
        {'W', 0x02, 0x10, 0, 1, 0x55, 0x00, 0x11, 0, 1},  // a good frame, then a short one
    };
    Bytes tooLong(4 + 61 + 1, 0x55);
    tooLong[0] = 'W', tooLong[1] = 0x02, tooLong[2] = 0x10, tooLong[3] = 0, tooLong[4] = 61;
    malformed.push_back(tooLong);
    Bytes oversized(100000, 0);
    oversized[0] = 'W';
    malformed.push_back(oversized);

    model().StartTranscript();
    for (const Bytes& packet : malformed) {
        SCOPED_TRACE(testing::PrintToString(
            Bytes(packet.begin(), packet.begin() + std::min<size_t>(12, packet.size()))));
        EXPECT_EQ(client.Exchange(packet), stall);
    }
    for (const slimsim::Transfer& t : model().Transcript()) EXPECT_TRUE(t.stalled);
    EXPECT_EQ(model().Register(0x10), 0);
    EXPECT_EQ(model().Register(0x11), 0);

    // The device still works, on this connection and through the transport.
    EXPECT_EQ(client.Exchange({'W', 0x02, 0x10, 0, 2, 0x12, 0x34}), Bytes{0});
    EXPECT_EQ(client.Exchange({'W', 0x03, 0x10, 0, 2}), Bytes{0});
    EXPECT_EQ(client.Exchange({'R', 0x10, 0, 0, 0}), (Bytes{0x12, 0x34}));
    EXPECT_EQ(client.Exchange({'R', 0x10, 0, 0, 0}), Bytes{});  // nothing pending
    ASSERT_TRUE(Open());
    EXPECT_EQ(Status() & 0x18, 0x10);
}
#endif

TEST_F(SimulatorTest, RegistersAndTheMemoryPortKeepWhatIsWritten) {
    Serve({});
    ASSERT_TRUE(Open());
    Bytes values(36);
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint8_t(0x80 + i);
    ASSERT_TRUE(slimdrv::WriteRegisters(device(), 0x5C, values.data(), 36, true));
    Bytes back(36);
    ASSERT_TRUE(slimdrv::ReadRegisters(device(), 0x5C, back.data(), 36, true));
    EXPECT_EQ(back, values);
    EXPECT_EQ(model().Register(0x7F), 0x80 + 35);

    // Memory: select 1, bank 2 (register 0x03 = 9), address 0x1234, data through 0x06.
    Bytes table(300);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 7);
    ASSERT_TRUE(Write(0x03, 9) && Write(0x04, 0x12) && Write(0x05, 0x34));
    ASSERT_TRUE(slimdrv::WriteRegisters(device(), 0x06, table.data(), 300, false));
    for (size_t i = 0; i < table.size(); ++i)
        ASSERT_EQ(model().Memory(9, uint16_t(0x1234 + i)), table[i]);
    ASSERT_TRUE(Write(0x04, 0x12) && Write(0x05, 0x34));
    Bytes read(300);
    ASSERT_TRUE(slimdrv::ReadRegisters(device(), 0x06, read.data(), 300, false));
    EXPECT_EQ(read, table);
}

TEST_F(SimulatorTest, LinesHaveTheWindowWidthAndTheSensorsMargins) {
    Serve(WithSheets({slimsim::WhiteSheet()}));
    ASSERT_TRUE(Open());
    struct Case {
        int pixels, dpi, xStart, bytes;
    } cases[] = {{1300, 600, 0, 1302},
                 {650, 300, 0, 652},
                 {1297, 600, 0, 1298},
                 {1305, 300, 0, 1306},
                 {40, 600, 100, 42}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixels << " pixels at " << c.dpi);
        ASSERT_TRUE(Program(Setup(12, 1, 2500, c.xStart, false, c.pixels, c.dpi), 0));
        ASSERT_TRUE(Write(0x07, 0x03));
        // Two whole lines' bytes take two lines; one byte more takes a third.
        uint64_t before = model().LinesDelivered();
        Bytes data(2 * c.bytes + 1);
        ASSERT_TRUE(slimdrv::ReadImageData(device(), data.data(), uint32_t(2 * c.bytes)));
        EXPECT_EQ(model().LinesDelivered() - before, 2u);
        ASSERT_TRUE(slimdrv::ReadImageData(device(), data.data(), 1));
        EXPECT_EQ(model().LinesDelivered() - before, 3u);
    }
    // The sheet under the scan line is still at the sensor: the plate is seen. With the motor
    // off a 600-dpi line shows the unlit margin, the lit elements and nothing past the sensor.
    model().InsertSheet(slimsim::WhiteSheet());
    ASSERT_TRUE(
        Program(Setup(12, 1, 2500, 0, true, 1300, 600, 420), 0));  // leading edge at the line
    ASSERT_TRUE(Write(0x07, 0x03));
    Bytes line = ReadLines(1, 1300)[0];
    for (int e = 0; e < slimsim::kUnlitElements; ++e) EXPECT_LT(line[e], 30) << e;
    for (int e = slimsim::kUnlitElements; e < 1300; ++e) {
        EXPECT_GT(line[e], 180) << e;
        EXPECT_LT(line[e], 240) << e;
    }
    EXPECT_LT(line[1300], 30);  // padding: past the last element
}

TEST_F(SimulatorTest, AThreeHundredDpiPixelBinsAnElementPair) {
    Serve(WithSheets({slimsim::WhiteSheet()}));
    ASSERT_TRUE(Open());
    model().InsertSheet(slimsim::WhiteSheet());
    // Half the gain at 300 dpi gives the same level, and neighbouring pixels follow pairs.
    ASSERT_TRUE(Program(Setup(12, 1, 1800, 0, false, 1300, 600), 0));
    ASSERT_TRUE(Write(0x07, 0x03));
    Bytes at600 = ReadLines(1, 1300)[0];
    ASSERT_TRUE(Program(Setup(6, 1, 1800, 0, false, 650, 300), 0));
    ASSERT_TRUE(Write(0x07, 0x03));
    Bytes at300 = ReadLines(1, 650)[0];
    for (int j = 10; j < 650; ++j) {
        double pair = (at600[2 * j] + at600[2 * j + 1]) / 2.0;
        ASSERT_NEAR(at300[j], pair, 2.5) << j;
    }
    EXPECT_NE(model().Register(0x09) & 7, 0);
}

TEST_F(SimulatorTest, TheSheetMovesOnlyWithTheMotor) {
    Serve(WithSheets({Plain(1200, 1000, 200, "first")}));
    ASSERT_TRUE(Open());
    EXPECT_TRUE(model().PaperAtSensor());
    EXPECT_EQ(Status() & 1, 1);

    // Without the motor bit neither feed nor lines move the sheet.
    Scan(Setup(12, 1, 2500, 0, false, 650, 300, 100), 0, 5);
    EXPECT_EQ(model().SheetPosition(), 0);
    // With it: feedSteps first, then two steps per 300-dpi line, one per 600-dpi line.
    Scan(Setup(12, 1, 2500, 0, true, 650, 300, 100), 0, 5);
    EXPECT_EQ(model().SheetPosition(), 110);
    Scan(Setup(12, 1, 2500, 0, true, 1300, 600, 0), 0, 7);
    EXPECT_EQ(model().SheetPosition(), 117);
    // A partial line read still moves by a whole line.
    ASSERT_TRUE(Program(Setup(12, 1, 2500, 0, true, 650, 300, 0), 0));
    ASSERT_TRUE(Write(0x07, 0x03));
    Bytes part(164);
    ASSERT_TRUE(slimdrv::ReadImageData(device(), part.data(), 164));
    ASSERT_TRUE(Write(0x07, 0x00));
    EXPECT_EQ(model().SheetPosition(), 119);

    // Command 0x01 runs the motor while the status register is polled.
    ASSERT_TRUE(Write(0x07, 0x01));
    int polls = 0;
    while (Status() & 1) ++polls;
    ASSERT_TRUE(Write(0x07, 0x00));
    EXPECT_EQ(polls, (1000 - 119) / slimsim::kStepsPerStatusPoll);
    EXPECT_GE(model().SheetPosition(), 1000);
    EXPECT_TRUE(model().SheetInScanner());  // its tail is still before the scan line
    // Past the scan line it is gone.
    Scan(Setup(12, 1, 2500, 0, true, 650, 300, 474), 0, 1);
    EXPECT_FALSE(model().SheetInScanner());
    EXPECT_EQ(Status() & 1, 0);
}

TEST_F(SimulatorTest, TheScanLineSeesThePlateThenTheSheetRowByRow) {
    Sheet bands = Plain(1200, 60, 235, "bands");
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 1200; ++x) bands.pixels[size_t(y) * 1200 + x] = 30;
    Serve(WithSheets({bands}));
    ASSERT_TRUE(Open());
    auto lines = Scan(Setup(12, 33, 2480, 18, true, 1100, 600, 400), 0, 100);
    auto level = [&](int line) {
        int sum = 0;
        for (int i = 100; i < 1000; ++i) sum += lines[line][i];
        return sum / 900;
    };
    // Lines 0..19 see the plate (sheet rows -20..-1), then 20 bright, 20 dark, 20 bright rows,
    // then the plate again.
    EXPECT_NEAR(level(10), 74, 8);
    EXPECT_GT(level(30), 180);
    EXPECT_LT(level(50), 60);
    EXPECT_GT(level(70), 180);
    EXPECT_NEAR(level(90), 74, 8);
    EXPECT_FALSE(model().SheetInScanner());  // trailing edge past the scan line
}

TEST_F(SimulatorTest, TheNextSheetComesWhenTheHostLooksForPaper) {
    Options options = WithSheets({Plain(600, 200, 200, "one"), Plain(600, 200, 200, "two")});
    options.repeat = true;
    Serve(options);
    ASSERT_TRUE(Open());
    EXPECT_EQ(model().SheetName(), "one");
    EXPECT_EQ(model().QueuedSheets(), 1u);
    Scan(Setup(12, 1, 2500, 0, true, 650, 300, 700), 0, 1);
    EXPECT_FALSE(model().SheetInScanner());
    // Ordinary status reads (as when ejecting) do not bring the next sheet...
    EXPECT_EQ(Status() & 1, 0);
    EXPECT_FALSE(model().SheetInScanner());
    // ...arming the paper sensor does.
    ASSERT_TRUE(Write(0x58, 0x00));
    EXPECT_EQ(model().SheetName(), "two");
    EXPECT_EQ(Status() & 1, 1);
    // A sheet in the scanner is not replaced by arming again.
    ASSERT_TRUE(Write(0x58, 0x00));
    EXPECT_EQ(model().QueuedSheets(), 0u);
    // With repeat the last sheet comes again.
    Scan(Setup(12, 1, 2500, 0, true, 650, 300, 700), 0, 1);
    ASSERT_TRUE(Write(0x58, 0x00));
    EXPECT_EQ(model().SheetName(), "two");

    model().SetRepeat(false);
    Scan(Setup(12, 1, 2500, 0, true, 650, 300, 700), 0, 1);
    ASSERT_TRUE(Write(0x58, 0x00));
    EXPECT_FALSE(model().SheetInScanner());
    model().InsertSheet(Plain(600, 200, 100, "inserted"));
    EXPECT_EQ(Status() & 1, 1);
    model().RemoveSheets();
    EXPECT_EQ(Status() & 1, 0);
}

TEST_F(SimulatorTest, FrontPanelInputsShowInTheStatusRegister) {
    Serve({});
    ASSERT_TRUE(Open());
    struct Case {
        int button;
        uint8_t bit;
    } cases[] = {{1, 0x20}, {2, 0x40}, {3, 0x80}, {0, 0x04}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        EXPECT_EQ(Status() & 0xE4, 0);
        model().PressButton(c.button);
        EXPECT_EQ(Status() & 0xE4, c.bit);  // a press shows once
        EXPECT_EQ(Status() & 0xE4, 0);
        model().HoldButton(c.button, true);
        EXPECT_EQ(Status() & 0xE4, c.bit);
        EXPECT_EQ(Status() & 0xE4, c.bit);
        model().HoldButton(c.button, false);
        EXPECT_EQ(Status() & 0xE4, 0);
    }
}

TEST_F(SimulatorTest, TheGammaTableShapesTheOutput) {
    Serve(WithSheets({slimsim::WhiteSheet()}));
    ASSERT_TRUE(Open());
    auto level = [&] {
        Bytes line = Scan(Setup(12, 33, 2000, 0, false, 1300, 600), 0, 1)[0];
        return line[600];
    };
    uint8_t linear = level();
    // An inverting table in select 2, bank 0.
    Bytes table(4096);
    for (int i = 0; i < 4096; ++i) table[i] = uint8_t(255 - i / 16);
    ASSERT_TRUE(Write(0x03, 2) && Write(0x04, 0) && Write(0x05, 0));
    ASSERT_TRUE(slimdrv::WriteRegisters(device(), 0x06, table.data(), 4096, false));
    EXPECT_NEAR(level(), 255 - linear, 2);
}

TEST_F(SimulatorTest, FaultsMakeTheTransportFailWithoutHanging) {
    Serve(WithSheets({slimsim::SampleCard()}));
    slimdrv::SetTransferTimeout(300);
    ASSERT_TRUE(Open());
    uint8_t value = 0;

    model().SetFault(Fault::Stall);
    EXPECT_FALSE(Write(0x10, 1));
    model().SetFault(Fault::None);
    EXPECT_TRUE(Write(0x10, 1));

    // Short reads: the transport asks again for what is missing, and gets it all.
    ASSERT_TRUE(Program(Setup(12, 1, 2500, 0, false, 1300, 600), 0));
    ASSERT_TRUE(Write(0x07, 0x03));
    model().SetFault(Fault::ShortRead);
    model().StartTranscript();
    Bytes line(1302, 0xEE);
    EXPECT_TRUE(slimdrv::ReadImageData(device(), line.data(), 1302));
    int requests = 0;
    for (const auto& t : model().Transcript()) requests += t.kind == 'W';
    EXPECT_GT(requests, 1);
    // Empty reads: the read ends after one request with nothing filled.
    model().SetFault(Fault::EmptyRead);
    std::fill(line.begin(), line.end(), 0xEE);
    EXPECT_TRUE(slimdrv::ReadImageData(device(), line.data(), 1302));
    EXPECT_EQ(line, Bytes(1302, 0xEE));

    // A device that takes packets but never answers times out.
    model().SetFault(Fault::Hang);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(slimdrv::ReadRegister(device(), 0x02, &value));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    model().SetFault(Fault::None);
    Close();

    // Disconnect after two more transfers: the third fails, and the device is gone until
    // plugged in again.
    ASSERT_TRUE(Open());
    model().SetFault(Fault::Disconnect, 2);
    EXPECT_TRUE(Write(0x10, 1));
    EXPECT_TRUE(Write(0x10, 2));
    EXPECT_FALSE(Write(0x10, 3));
    EXPECT_FALSE(slimdrv::ReadRegister(device(), 0x02, &value));
    EXPECT_FALSE(Open());
    model().SetFault(Fault::None);
    EXPECT_TRUE(Open());
    EXPECT_EQ(model().Register(0x10), 2);

    // A jammed sheet does not move.
    model().SetFault(Fault::Jam);
    Scan(Setup(12, 1, 2500, 0, true, 650, 300, 300), 0, 3);
    EXPECT_EQ(model().SheetPosition(), 0);
}

TEST_F(SimulatorTest, TheTranscriptHoldsEveryPacketAndItsAnswer) {
    Serve({});
    model().StartTranscript();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Write(0x58, 0x00));
    auto t = model().Transcript();
    ASSERT_EQ(t.size(), 6u);  // descriptor, write, two status reads of two packets each
    EXPECT_EQ(t[0].kind, 'D');
    EXPECT_EQ(t[0].in, (Bytes{0x53, 0x0A, 0x00, 0x30, 0x00, 0x01, 0x09, 0x04}));
    EXPECT_EQ(t[1].kind, 'W');
    EXPECT_EQ(t[1].out, (Bytes{0x00, 0x58, 0, 1, 0}));
    EXPECT_EQ(t[1].in, Bytes{0});
    EXPECT_EQ(t[2].out, (Bytes{0x01, 0x02, 0, 1}));
    EXPECT_EQ(t[3].kind, 'R');
    EXPECT_EQ(t[3].out, (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(t[3].in, Bytes{0x10});
}

TEST(ScannerModelTest, ResetMakesAUsedModelLikeANewOne) {
    slimsim::ScannerModel model(WithSheets({Plain(64, 32, 200, "first")}));
    Bytes answer;
    auto packet = [&](const Bytes& p) { model.HandlePacket(p.data(), p.size(), &answer); };
    // Registers, memory in a gamma bank and another select, a running operation, the sheet
    // moved, inputs, a fault and a transcript.
    model.StartTranscript();
    packet({'W', 0x02, 0x03, 0, 4, 0x02, 0x00, 0x10, 0xEE});  // gamma select, address 0x10
    packet({'W', 0x02, 0x03, 0, 4, 0x07, 0x00, 0x00, 0x77});  // select 7, address 0
    packet({'W', 0x02, 0x45, 0, 1, 0x10});
    packet({'W', 0x00, 0x07, 0, 1, 0x01});
    packet({'W', 0x01, 0x02, 0, 1});
    model.HoldButton(1, true);
    model.SetFault(Fault::Jam, 5);
    ASSERT_NE(model.SheetPosition(), 0);

    model.Reset(WithSheets({Plain(64, 32, 100, "second"), Plain(8, 8, 0, "queued")}, 1));
    const slimsim::ScannerModel fresh(
        WithSheets({Plain(64, 32, 100, "second"), Plain(8, 8, 0, "queued")}, 1));
    EXPECT_EQ(model.Describe(), fresh.Describe());
    for (int reg = 0; reg < 128; ++reg) EXPECT_EQ(model.Register(uint8_t(reg)), 0) << reg;
    EXPECT_EQ(model.Memory(2, 0x10), fresh.Memory(2, 0x10));  // the linear table again
    EXPECT_EQ(model.Memory(7, 0), 0);
    EXPECT_TRUE(model.Transcript().empty());
    EXPECT_EQ(model.QueuedSheets(), 1u);
    // No input held, no read pending.
    packet({'R', 1, 0, 0, 0});
    EXPECT_TRUE(answer.empty());
    packet({'W', 0x01, 0x02, 0, 1});
    packet({'R', 1, 0, 0, 0});
    EXPECT_EQ(answer, Bytes{0x09});  // variant 1 with paper at the sensor, no input
}

TEST_F(SimulatorTest, SheetFilesAreReadAsGreyPictures) {
    // An 8-bit BMP, bottom-up, with a palette that is not grey (read as its luminance).
    const int w = 5, h = 3, stride = 8;
    Bytes bmp(14 + 40 + 256 * 4 + stride * h, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = uint8_t(v >> (8 * i));
    };
    bmp[0] = 'B', bmp[1] = 'M';
    put32(2, uint32_t(bmp.size()));
    put32(10, 14 + 40 + 1024);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    bmp[26] = 1, bmp[28] = 8;
    for (int i = 0; i < 256; ++i) bmp[54 + 4 * i] = bmp[55 + 4 * i] = bmp[56 + 4 * i] = uint8_t(i);
    bmp[54 + 4 * 7 + 2] = 255, bmp[54 + 4 * 7 + 1] = 0, bmp[54 + 4 * 7] = 0;  // entry 7: red
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp[54 + 1024 + y * stride + x] = uint8_t(y * 10 + x);
    bmp[54 + 1024 + 2 * stride + 0] = 7;
    std::string path = (scratch_.path() / "sheet.bmp").string();
    WriteFile(path, std::string(bmp.begin(), bmp.end()));
    Sheet sheet;
    std::string error;
    ASSERT_TRUE(slimsim::LoadSheet(path, &sheet, &error)) << error;
    EXPECT_EQ(sheet.width, w);
    EXPECT_EQ(sheet.height, h);
    EXPECT_EQ(sheet.pixels[0], 76);  // top row = last file row; red's luminance
    EXPECT_EQ(sheet.pixels[1], 21);
    EXPECT_EQ(sheet.pixels[2 * w + 4], 4);

    // Broken files are refused with a reason.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"truncated.bmp", std::string(bmp.begin(), bmp.begin() + 40)},
        {"short-pixels.bmp", std::string(bmp.begin(), bmp.end() - 5)},
        {"text.bmp", "hello"},
    };
    for (const Case& c : cases) {
        std::string p = (scratch_.path() / c.name).string();
        WriteFile(p, c.content);
        EXPECT_FALSE(slimsim::LoadSheet(p, &sheet, &error)) << c.name;
        EXPECT_FALSE(error.empty());
    }
    put32(18, 100000);
    WriteFile(path, std::string(bmp.begin(), bmp.end()));
    EXPECT_FALSE(slimsim::LoadSheet(path, &sheet, &error));
    EXPECT_FALSE(slimsim::LoadSheet((scratch_.path() / "missing.png").string(), &sheet, &error));
}

TEST_F(SimulatorTest, TheSampleCardHasPaperPrintAndAWedge) {
    Sheet card = slimsim::SampleCard();
    EXPECT_EQ(card.width, 1200);
    EXPECT_EQ(card.height, 2100);
    size_t paper = 0, ink = 0;
    for (uint8_t p : card.pixels) {
        paper += p == 235;
        ink += p < 120;
    }
    EXPECT_GT(paper, card.pixels.size() / 2);
    EXPECT_GT(ink, card.pixels.size() / 20);
    EXPECT_EQ(card.pixels[1600 * 1200 + 90], 0);
    EXPECT_EQ(card.pixels[1600 * 1200 + 1109], 255);
}

}  // namespace
}  // namespace lumo::test
