// The SANE backend "lumo": the scanner through the same driver library the TWAIN data source
// uses, loaded by file name from the TWAIN folder and called through its IO_* functions in the
// data source's order (lock, calibrate when needed, page, blocks, feed, unlock).
//
// Devices are the scanners each product's driver sees (lumo.conf lists the product keys to offer;
// LUMOA8 without it): "<key>:<scanner id>", which SANE's dll backend shows as
// "lumo:LUMOA8:usb:001:1.4". "<key>" alone opens the first free scanner of the product. A handle
// pins the driver to its scanner before it takes the scanner's lock or reads its button. Rows go
// to the front end as the driver delivers them: one block of lines is held, never the page.
//
// sane_cancel may come from a signal handler: it only records the request, and the next
// sane_read (which then answers SANE_STATUS_CANCELLED), sane_start, sane_control_option,
// sane_get_parameters or sane_close stops the page.
#include <dlfcn.h>
#include <sane/sane.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datasource/engine/catalogue.h"
#include "platform/export.h"
#include "sane_backend/device_access.h"
#include "sane_backend/lumo_driver.h"
#include "sane_backend/lumo_options.h"

#ifndef LUMO_SANE_DRIVER_DIR
#error "LUMO_SANE_DRIVER_DIR: the driver folder relative to the backend's own folder"
#endif

namespace lumo::sane {
namespace {

constexpr int kBuild = 1;
constexpr size_t kBlockBytes = 256 * 1024;  // one block of lines from the driver at a time
constexpr int32_t kShortestPage = 20;        // fewer lines than this: the sheet was not fed

bool Debugging() {
    const char* level = getenv("SANE_DEBUG_LUMO");
    return level && atoi(level) > 0;
}

void Note(const char* format, const std::string& what) {
    if (Debugging()) fprintf(stderr, "[lumo] %s\n", (std::string(format) + what).c_str());
}

// The folder of this backend's own file.
std::string OwnFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname) return ".";
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

struct Config {
    std::string driverDir = OwnFolder() + "/" LUMO_SANE_DRIVER_DIR;
    std::vector<std::string> products;
};

// lumo.conf from the folders of SANE_CONFIG_DIR (a trailing ':' adds the system folder), else
// from /etc/sane.d: "product KEY" lines and one "driver-dir FOLDER"; '#' starts a comment.
Config ReadConfig() {
    Config config;
    std::vector<std::string> dirs;
    const char* env = getenv("SANE_CONFIG_DIR");
    std::string list = env ? env : ":";
    if (!list.empty() && list.back() == ':') list += "/etc/sane.d";
    std::stringstream ss(list);
    for (std::string dir; std::getline(ss, dir, ':');)
        if (!dir.empty()) dirs.push_back(dir);
    for (const std::string& dir : dirs) {
        std::ifstream in(dir + "/lumo.conf");
        if (!in) continue;
        for (std::string line; std::getline(in, line);) {
            line = line.substr(0, line.find('#'));
            std::stringstream words(line);
            std::string key, value;
            if (!(words >> key >> value)) continue;
            if (key == "product") config.products.push_back(value);
            else if (key == "driver-dir") config.driverDir = value;
            else Note("lumo.conf: ignored ", line);
        }
        break;
    }
    if (config.products.empty()) config.products.push_back("LUMOA8");
    return config;
}

const CatalogueRow& RowOf(const std::string& key) {
    const CatalogueRow* match = &kProductCatalogue[0];
    for (const CatalogueRow& row : kProductCatalogue)
        if (row.productKey && strcasecmp(row.productKey, key.c_str()) == 0) match = &row;
    return *match;
}

class Handle;

// A product of lumo.conf with its driver loaded.
struct Product {
    std::string key;  // as lumo.conf spells it
    Driver driver;
    std::string vendor, model;  // the product name split after its first word
};

// One device of the last listing.
struct DeviceEntry {
    std::string name;  // "<key>:<id>", or "<key>" from a driver that cannot list its scanners
    SANE_Device sane{};
};

struct Backend {
    Config config;
    std::vector<std::unique_ptr<Product>> products;
    std::vector<std::unique_ptr<DeviceEntry>> devices;  // valid until the next listing
    std::vector<const SANE_Device*> list;
    std::vector<Handle*> handles;
    // The handle of this process holding a driver library's scanner lock: the library's state is
    // process-wide, one page at a time (two products may share one library).
    std::map<platform::ModuleHandle, Handle*> holders;
};
Backend* gBackend = nullptr;

// The product with its driver loaded, or null when its driver does not load.
Product* ProductOf(const std::string& key) {
    for (auto& p : gBackend->products)
        if (strcasecmp(p->key.c_str(), key.c_str()) == 0) return p.get();
    const CatalogueRow& row = RowOf(key);
    auto product = std::make_unique<Product>();
    std::string why;
    if (!LoadDriver(gBackend->config.driverDir + "/" + row.driverFile, &product->driver, &why)) {
        Note("driver not loaded: ", why);
        return nullptr;
    }
    product->key = key;
    product->driver.productKey = key;
    product->driver.productName = row.productName;
    // "Lumo A8 V1.1": the maker, then the model.
    const std::string name = row.productName;
    const size_t space = name.find(' ');
    product->vendor = space == std::string::npos ? name : name.substr(0, space);
    product->model = space == std::string::npos ? name : name.substr(space + 1);
    gBackend->products.push_back(std::move(product));
    return gBackend->products.back().get();
}

SANE_Status StatusOfFailedBlock(int16_t result) {
    switch (result) {
        case kIoBlockMisfeed: case kIoBlockEndOfPage: case kIoBlockPaperJam: return SANE_STATUS_JAMMED;
        case kIoBlockNoDivisionTable: return SANE_STATUS_NO_MEM;
        default: return SANE_STATUS_IO_ERROR;  // not responding, or any other device failure
    }
}

SANE_Status StatusOfPaper(int32_t state) {
    switch (state) {
        case kIoPaperPresent: return SANE_STATUS_GOOD;
        case kIoPaperAbsent: return SANE_STATUS_NO_DOCS;
        case kIoPaperBusy: return SANE_STATUS_DEVICE_BUSY;
        default: return SANE_STATUS_IO_ERROR;  // a sensor that did not answer is no empty feeder
    }
}

void TellAccessProblem() {
    const std::string hint = DeviceAccessHint();
    if (!hint.empty()) fprintf(stderr, "lumo: %s\n", hint.c_str());
}

class Handle {
public:
    // id: the scanner to pin the driver to; empty for the product's first free scanner.
    Handle(Product* product, std::string id)
        : product_(product), id_(std::move(id)), options_(Abilities(product->driver)) {}
    ~Handle() {
        TakeCancel();
        Stop();
    }

    Options& options() { return options_; }
    const DriverCalls& io() const { return product_->driver.io; }

    // Async-signal-safe: only records the request.
    void RequestCancel() { cancel_.store(true); }
    // A recorded cancel is carried out: the page stops, the sheet goes out, the scanner is free.
    void FinishCancel() {
        if (TakeCancel()) Stop();
    }
    // Between sane_start and the page's last row.
    bool Busy() const { return scanning_ || padding_ > 0 || rowAt_ < row_.size(); }

    SANE_Status Start();
    SANE_Status Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length);
    SANE_Status Calibrate();
    bool ButtonPressed();
    SANE_Parameters Parameters() const { return Busy() ? parameters_ : options_.Parameters(); }

private:
    static DriverAbilities Abilities(const Driver& driver);
    static_assert(std::atomic<bool>::is_always_lock_free, "sane_cancel runs in signal handlers");
    bool TakeCancel() { return cancel_.exchange(false); }
    // Another handle of this process holds the driver library.
    bool DriverTaken() const;
    void Select();
    SANE_Status Lock();
    void Unlock();
    bool NextRow();
    // Ends the page: the sheet goes out, the scanner is released. The page's outcome.
    SANE_Status FinishPage(bool complete);
    // Stops whatever page is in progress; its rows are dropped and the next read says cancelled.
    void Stop();

    Product* product_;
    std::string id_;
    Options options_;
    std::atomic<bool> cancel_{false};
    // The page in progress.
    bool locked_ = false;
    bool scanning_ = false;                 // the driver's page runs
    SANE_Status ending_ = SANE_STATUS_EOF;  // what Read answers once the rows are out
    ScanSettings settings_{};
    SANE_Parameters parameters_{};
    bool lineart_ = false;
    int threshold_ = 128;
    int32_t width_ = 0, height_ = 0, stride_ = 0;
    int32_t linesDone_ = 0;
    std::vector<uint8_t> block_;
    int32_t blockLines_ = 0, blockNext_ = 0;
    int32_t padding_ = 0;  // white rows still to come after the sheet's end
    std::vector<uint8_t> row_;  // the row handed out, in the front end's format
    size_t rowAt_ = 0;
};

DriverAbilities Handle::Abilities(const Driver& driver) {
    DriverAbilities a;
    int16_t maximum = 600, minimum = 50, step = 50;
    driver.io.ResolutionInfo(&maximum, &minimum, &step);
    if (minimum < 1) minimum = 50;
    if (step < 1) step = 50;
    a.resolutions.push_back(0);
    for (int r = minimum; r <= maximum; r += step) a.resolutions.push_back(r);
    if (a.resolutions.size() == 1) a.resolutions.push_back(300);
    a.resolutions[0] = SANE_Word(a.resolutions.size() - 1);
    a.color = driver.io.IsCapableOf(kIoCapColor) != 0;
    return a;
}

bool Handle::DriverTaken() const {
    const auto it = gBackend->holders.find(product_->driver.module);
    return it != gBackend->holders.end() && it->second && it->second != this;
}

void Handle::Select() {
    if (io().SelectScanner) io().SelectScanner(id_.c_str());
}

SANE_Status Handle::Lock() {
    if (DriverTaken()) return SANE_STATUS_DEVICE_BUSY;
    Select();
    const int32_t r = io().StartScan();
    if (r == kIoLockHeld) {
        locked_ = true;
        gBackend->holders[product_->driver.module] = this;
        return SANE_STATUS_GOOD;
    }
    if (r == kIoScannerBusy) return SANE_STATUS_DEVICE_BUSY;
    TellAccessProblem();
    return SANE_STATUS_IO_ERROR;
}

void Handle::Unlock() {
    if (locked_) {
        io().EndScan();
        gBackend->holders.erase(product_->driver.module);
    }
    locked_ = false;
}

bool Handle::ButtonPressed() {
    // The driver is pinned to another scanner while another handle's page runs.
    if (DriverTaken()) return false;
    Select();
    return io().IsButtonPressed(kIoMainButton) != 0;
}

SANE_Status Handle::Calibrate() {
    if (Busy()) return SANE_STATUS_DEVICE_BUSY;
    SANE_Status status = Lock();
    if (status != SANE_STATUS_GOOD) return status;
    status = StatusOfPaper(PaperState(product_->driver));
    if (status == SANE_STATUS_GOOD && !io().CalibrateScanner(kIoCalibrateFull)) status = SANE_STATUS_IO_ERROR;
    Unlock();
    return status;
}

SANE_Status Handle::Start() {
    FinishCancel();
    if (Busy()) return SANE_STATUS_DEVICE_BUSY;
    const SANE_Parameters p = options_.Parameters();
    if (p.pixels_per_line <= 0 || p.lines <= 0) return SANE_STATUS_INVAL;
    SANE_Status status = Lock();
    if (status != SANE_STATUS_GOOD) return status;
    auto fail = [this](SANE_Status s) {
        Unlock();
        return s;
    };
    // An empty slot ends a batch; a sensor that cannot be read is an error.
    status = StatusOfPaper(PaperState(product_->driver));
    if (status != SANE_STATUS_GOOD) return fail(status);
    // The sheet in the slot is taken as the calibration sheet when the driver needs one.
    if (io().IsCalibrationNeeded()) {
        Note("calibrating with the sheet in the slot", "");
        if (!io().CalibrateScanner(kIoCalibrateFull)) return fail(SANE_STATUS_IO_ERROR);
        status = StatusOfPaper(PaperState(product_->driver));
        if (status != SANE_STATUS_GOOD) return fail(status);
    }
    settings_ = options_.Settings();
    width_ = height_ = 0;
    if (!io().StartScanPage(&settings_, &width_, &height_) || width_ <= 0 || height_ <= 0) {
        io().EndScanPage();
        return fail(SANE_STATUS_INVAL);
    }
    const int bits = settings_.scanMode == Color ? 24 : 8;
    stride_ = (width_ * bits / 8 + 3) / 4 * 4;
    const int32_t perBlock = std::clamp<int32_t>(int32_t(kBlockBytes / size_t(stride_)), 1, height_);
    block_.assign(size_t(perBlock) * size_t(stride_), 0);
    // The options cannot change during the page, but what shapes its rows is kept with it.
    parameters_ = options_.Parameters();
    lineart_ = options_.Lineart();
    threshold_ = options_.Threshold();
    parameters_.pixels_per_line = width_;
    parameters_.bytes_per_line = lineart_ ? (width_ + 7) / 8 : width_ * bits / 8;
    // A sheet may end before the frame does; the rest of the frame comes out white, so that
    // front ends know the length from the start (several write it before the first row).
    parameters_.lines = height_;
    row_.assign(size_t(parameters_.bytes_per_line), 0);
    rowAt_ = row_.size();
    linesDone_ = blockLines_ = blockNext_ = padding_ = 0;
    ending_ = SANE_STATUS_EOF;
    scanning_ = true;
    return SANE_STATUS_GOOD;
}

// The next row of the page into row_; false at the page's end (ending_ says how it ended).
bool Handle::NextRow() {
    if (TakeCancel()) {
        Stop();
        return false;
    }
    if (padding_ > 0) {
        --padding_;
        std::fill(row_.begin(), row_.end(), lineart_ ? 0x00 : 0xFF);
        rowAt_ = 0;
        return true;
    }
    if (!scanning_) return false;
    if (blockNext_ == blockLines_) {
        if (linesDone_ >= height_) {
            ending_ = FinishPage(true);
            return false;
        }
        const int32_t asked = std::min<int32_t>(int32_t(block_.size()) / stride_, height_ - linesDone_);
        const auto got = int16_t(io().GetImageBlock(block_.data(), asked, &settings_, width_, height_));
        // Ctrl-C during the block: the page is stopped, whatever the block brought.
        if (TakeCancel()) {
            Stop();
            return false;
        }
        if (got <= 0) {
            Note("page ended after lines: ", std::to_string(linesDone_) + ", block result " +
                                                 std::to_string(got));
            // The sheet's trailing edge ends a page early; a page of a few lines was a sheet
            // that did not come through.
            const bool sheetEnded = got == kIoBlockEndOfPage && linesDone_ >= kShortestPage;
            ending_ = FinishPage(sheetEnded);
            if (!sheetEnded && ending_ == SANE_STATUS_NO_DOCS) ending_ = StatusOfFailedBlock(got);
            if (ending_ != SANE_STATUS_EOF) return false;
            padding_ = height_ - linesDone_;
            return NextRow();
        }
        blockLines_ = std::min<int32_t>(got, asked);
        blockNext_ = 0;
        linesDone_ += blockLines_;
    }
    // Within a block the first scanned line is the last in memory.
    const uint8_t* src = block_.data() + size_t(blockLines_ - 1 - blockNext_) * size_t(stride_);
    ++blockNext_;
    if (lineart_) {
        // SANE's line art: a set bit is black.
        std::fill(row_.begin(), row_.end(), 0);
        for (int32_t x = 0; x < width_; ++x)
            if (src[x] < threshold_) row_[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    } else if (settings_.scanMode == Color) {
        for (int32_t x = 0; x < width_; ++x) {
            row_[3 * x] = src[3 * x + 2];
            row_[3 * x + 1] = src[3 * x + 1];
            row_[3 * x + 2] = src[3 * x];
        }
    } else {
        std::copy(src, src + width_, row_.begin());
    }
    rowAt_ = 0;
    return true;
}

SANE_Status Handle::FinishPage(bool complete) {
    const bool fed = io().FeedPage() != 0;
    io().EndScanPage();
    SANE_Status status = SANE_STATUS_EOF;
    if (!fed) {
        // The sheet did not come out: stuck, or the scanner went away under it.
        Note("the sheet did not come out", "");
        const int32_t paper = PaperState(product_->driver);
        status = paper == kIoPaperPresent || paper == kIoPaperAbsent ? SANE_STATUS_JAMMED : SANE_STATUS_IO_ERROR;
    } else if (!complete) {
        status = SANE_STATUS_NO_DOCS;
    }
    Unlock();
    scanning_ = false;
    block_ = {};
    return status;
}

SANE_Status Handle::Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
    *length = 0;
    FinishCancel();
    // Nothing asked, nothing read: the page goes on.
    if (maxLength == 0 && Busy()) return SANE_STATUS_GOOD;
    while (*length < maxLength) {
        if (rowAt_ == row_.size()) {
            if (!NextRow()) break;
        }
        const size_t n = std::min(row_.size() - rowAt_, size_t(maxLength - *length));
        memcpy(data + *length, row_.data() + rowAt_, n);
        rowAt_ += n;
        *length += SANE_Int(n);
    }
    // A page cancelled within this call is not handed out in part.
    if (ending_ == SANE_STATUS_CANCELLED) *length = 0;
    if (*length > 0) return SANE_STATUS_GOOD;
    const SANE_Status end = ending_;
    ending_ = SANE_STATUS_EOF;
    return end;
}

void Handle::Stop() {
    if (Busy()) ending_ = SANE_STATUS_CANCELLED;
    if (scanning_) {
        // A null buffer stops the page and closes the scanner; the sheet is then driven out.
        io().GetImageBlock(nullptr, 0, &settings_, width_, height_);
        io().FeedPage();
        io().EndScanPage();
        scanning_ = false;
    }
    block_ = {};
    padding_ = 0;
    rowAt_ = row_.size();
    Unlock();
}

void Forget(Handle* handle) {
    auto& handles = gBackend->handles;
    handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
    delete handle;
}

bool IsProduct(const std::string& key) {
    const auto& products = gBackend->config.products;
    return std::any_of(products.begin(), products.end(),
                       [&](const std::string& p) { return strcasecmp(p.c_str(), key.c_str()) == 0; });
}

}  // namespace
}  // namespace lumo::sane

using namespace lumo::sane;

extern "C" {

LUMO_EXPORT SANE_Status sane_lumo_init(SANE_Int* version, SANE_Auth_Callback) {
    if (version) *version = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, 0, kBuild);
    if (!gBackend) {
        gBackend = new Backend;
        gBackend->config = ReadConfig();
        Note("drivers from ", gBackend->config.driverDir);
    }
    return SANE_STATUS_GOOD;
}

LUMO_EXPORT void sane_lumo_exit() {
    if (!gBackend) return;
    // Handles still open are closed: their pages stop and their scanners are released.
    while (!gBackend->handles.empty()) Forget(gBackend->handles.back());
    for (auto& p : gBackend->products) UnloadDriver(&p->driver);
    delete gBackend;
    gBackend = nullptr;
}

LUMO_EXPORT SANE_Status sane_lumo_get_devices(const SANE_Device*** list, SANE_Bool) {
    if (!gBackend || !list) return SANE_STATUS_INVAL;
    gBackend->list.clear();
    gBackend->devices.clear();
    auto add = [](const Product& product, const std::string& name) {
        auto entry = std::make_unique<DeviceEntry>();
        entry->name = name;
        entry->sane.name = entry->name.c_str();
        entry->sane.vendor = product.vendor.c_str();
        entry->sane.model = product.model.c_str();
        entry->sane.type = "sheetfed scanner";
        gBackend->list.push_back(&entry->sane);
        gBackend->devices.push_back(std::move(entry));
    };
    for (const std::string& key : gBackend->config.products) {
        const Product* product = ProductOf(key);
        if (!product) continue;
        // Every attached scanner, those that another program is using included: opening one
        // is harmless, and starting a scan on it answers busy.
        if (product->driver.io.ListScanners) {
            for (const std::string& id : ListScanners(product->driver)) add(*product, key + ":" + id);
        } else if (product->driver.io.HasScanner() == 1) {
            add(*product, key);
        }
    }
    if (gBackend->list.empty()) TellAccessProblem();
    gBackend->list.push_back(nullptr);
    *list = gBackend->list.data();
    return SANE_STATUS_GOOD;
}

LUMO_EXPORT SANE_Status sane_lumo_open(SANE_String_Const name, SANE_Handle* handle) {
    if (!gBackend || !handle) return SANE_STATUS_INVAL;
    // "<key>", "<key>:<scanner id>", or nothing for the first product.
    std::string key = name ? name : "", id;
    const size_t colon = key.find(':');
    if (colon != std::string::npos) {
        id = key.substr(colon + 1);
        key.resize(colon);
    }
    if (key.empty()) key = gBackend->config.products.front();
    if (!IsProduct(key)) return SANE_STATUS_INVAL;
    Product* product = ProductOf(key);
    if (!product) return SANE_STATUS_INVAL;
    // Nothing here changes a scanner's state (the driver asks for descriptors only): another
    // program may be scanning with it.
    if (product->driver.io.ListScanners) {
        const std::vector<std::string> ids = ListScanners(product->driver);
        if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) return SANE_STATUS_INVAL;
        if (ids.empty()) {
            TellAccessProblem();
            return SANE_STATUS_IO_ERROR;
        }
    } else if (!id.empty()) {
        return SANE_STATUS_INVAL;
    }
    auto* h = new Handle(product, id);
    gBackend->handles.push_back(h);
    *handle = h;
    return SANE_STATUS_GOOD;
}

LUMO_EXPORT void sane_lumo_close(SANE_Handle handle) {
    if (gBackend) Forget(static_cast<Handle*>(handle));
}

LUMO_EXPORT const SANE_Option_Descriptor* sane_lumo_get_option_descriptor(SANE_Handle handle,
                                                                           SANE_Int option) {
    return static_cast<Handle*>(handle)->options().Descriptor(option);
}

LUMO_EXPORT SANE_Status sane_lumo_control_option(SANE_Handle handle, SANE_Int option,
                                                 SANE_Action action, void* value, SANE_Int* info) {
    auto* h = static_cast<Handle*>(handle);
    if (info) *info = 0;
    h->FinishCancel();
    const SANE_Option_Descriptor* d = h->options().Descriptor(option);
    if (!d || d->type == SANE_TYPE_GROUP) return SANE_STATUS_INVAL;
    switch (action) {
        case SANE_ACTION_GET_VALUE:
            if (!value || d->type == SANE_TYPE_BUTTON || !SANE_OPTION_IS_ACTIVE(d->cap))
                return SANE_STATUS_INVAL;
            if (option == kOptButton) {
                *static_cast<SANE_Bool*>(value) = h->ButtonPressed() ? SANE_TRUE : SANE_FALSE;
                return SANE_STATUS_GOOD;
            }
            return h->options().Get(option, value);
        case SANE_ACTION_SET_VALUE:
            // The page in progress was made with the options as they were.
            if (h->Busy()) return SANE_STATUS_DEVICE_BUSY;
            if (option == kOptCalibrate) return h->Calibrate();
            if (!value) return SANE_STATUS_INVAL;
            return h->options().Set(option, value, info);
        default:
            return SANE_STATUS_UNSUPPORTED;  // every option has a default already
    }
}

LUMO_EXPORT SANE_Status sane_lumo_get_parameters(SANE_Handle handle, SANE_Parameters* parameters) {
    if (!parameters) return SANE_STATUS_INVAL;
    auto* h = static_cast<Handle*>(handle);
    h->FinishCancel();
    *parameters = h->Parameters();
    return SANE_STATUS_GOOD;
}

LUMO_EXPORT SANE_Status sane_lumo_start(SANE_Handle handle) {
    return static_cast<Handle*>(handle)->Start();
}

LUMO_EXPORT SANE_Status sane_lumo_read(SANE_Handle handle, SANE_Byte* data, SANE_Int maxLength,
                                       SANE_Int* length) {
    if (length) *length = 0;
    if (!data || !length || maxLength < 0) return SANE_STATUS_INVAL;
    return static_cast<Handle*>(handle)->Read(data, maxLength, length);
}

// Front ends call this from signal handlers (scanimage on Ctrl-C): nothing but the record.
LUMO_EXPORT void sane_lumo_cancel(SANE_Handle handle) {
    static_cast<Handle*>(handle)->RequestCancel();
}

// The driver answers each call only when it has the lines: reading always blocks, and there is
// no descriptor to wait on. The mode belongs to a scan: outside one there is none to set.
LUMO_EXPORT SANE_Status sane_lumo_set_io_mode(SANE_Handle handle, SANE_Bool nonBlocking) {
    if (!static_cast<Handle*>(handle)->Busy()) return SANE_STATUS_INVAL;
    return nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

LUMO_EXPORT SANE_Status sane_lumo_get_select_fd(SANE_Handle, SANE_Int*) {
    return SANE_STATUS_UNSUPPORTED;
}

}  // extern "C"
