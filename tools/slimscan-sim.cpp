// slimscan-sim: serves the simulated scanner as device usbscan<N> (or over loopback TCP) in a
// device folder until it is killed, or (with --control) sends one control command to a running one.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "simulator/simulator.h"

namespace {

const char kUsage[] =
    "usage: slimscan-sim --dir DIR [--device N] [--sheet FILE|card|white]... [--repeat]\n"
    "                    [--variant 0|1] [--vendor-id V] [--product-id P] [--line-time US]\n"
    "                    [--tcp ADDRESS:PORT]\n"
    "       slimscan-sim --dir DIR [--device N] --control COMMAND\n"
    "\n"
    "Serves a simulated scanner as DIR/usbscan<N> until killed. Point the driver at it with\n"
    "SLIMDRV_DEVICE_DIR=DIR (or use $XDG_RUNTIME_DIR/slimdrv as DIR). DIR is made private\n"
    "(mode 700) when missing; one that others may enter is refused.\n"
    "  --tcp       serve over TCP instead, for drivers without local sockets (Windows, Wine):\n"
    "              listen on ADDRESS:PORT, a loopback address (127.x.x.x; PORT 0 takes a free\n"
    "              one), and announce it in DIR/usbscan<N>.tcp (mode 600) with the keys a\n"
    "              driver must greet it with; the file goes when the simulator stops\n"
    "  --sheet     a sheet to feed: an 8-bit grey BMP or PNG at 600 dpi, 'card' (the built-in\n"
    "              sample card, the default) or 'white' (the calibration sheet); several are\n"
    "              fed in order, each once the previous one has left\n"
    "  --repeat    feed the last sheet again whenever the scanner is empty\n"
    "  --variant   sensor variant (default 0)\n"
    "  --line-time microseconds the sensor takes per line, as a real scanner (default 0: at once)\n"
    "  --vendor-id, --product-id  USB ids, decimal or 0x hex (default 0x0A53, 0x3000)\n"
    "  --control   send COMMAND to the running simulator and print its answer:\n"
    "              insert|queue card|white|FILE, remove, repeat on|off, press|hold|release 0..3,\n"
    "              variant 0|1, ids VENDOR PRODUCT,\n"
    "              fault none|stall|short|empty|disconnect|hang|jam [after N],\n"
    "              status\n";

// Reads a whole number in decimal or 0x hex and leaves *value alone on failure. A leading zero
// does not mean octal: "010" is 10, and "0x1F" is 31.
bool ParseNumber(const char* text, long low, long high, long* value) {
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text + (hex ? 2 : 0);
    char* end = nullptr;
    long v = strtol(digits, &end, hex ? 16 : 10);
    // strtol would skip spaces and take a sign, so the first character must be a digit: " 5" and
    // "-5" are refused. *end catches trailing text such as "5x", and the letters isxdigit lets
    // through in decimal. A number too big for long is clamped and then fails the range check,
    // given the limits used here.
    if (!*digits || *end || !isxdigit(static_cast<unsigned char>(*digits)) || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// Returns the exit status, so that main can return it directly: 2 with the problem on stderr, 0
// when help was asked for and goes to stdout.
int Usage(const char* problem) {
    if (problem) fprintf(stderr, "slimscan-sim: %s\n", problem);
    fputs(kUsage, problem ? stderr : stdout);
    return problem ? 2 : 0;
}

// A sheet file named on the control line is opened by the daemon, so it travels as an absolute
// path.
std::string AbsoluteSheetArguments(const std::string& command) {
    // The command is split at its first space only, so a file name may itself contain spaces. In
    // /home/u, "insert a.bmp" becomes "insert /home/u/a.bmp".
    size_t space = command.find(' ');
    std::string verb = command.substr(0, space);
    if ((verb != "insert" && verb != "queue") || space == std::string::npos) return command;
    std::string argument = command.substr(space + 1);
    // The built-in names win over files of the same name; a file called card can still be sent as
    // "./card".
    if (argument == "card" || argument == "white" || argument.empty() || argument[0] == '/')
        return command;
    // With a null buffer realpath allocates the result, which is freed below. It fails for a file
    // that does not exist; the command then goes out unchanged and the simulator gives the answer.
    char* resolved = realpath(argument.c_str(), nullptr);
    if (!resolved) return command;
    std::string absolute = verb + " " + resolved;
    free(resolved);
    return absolute;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir, control;
    long device = 0;
    slimsim::Options options;
    std::optional<slimsim::TcpAddress> tcp;
    std::vector<std::string> sheets;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Null for the last argument. --help and --repeat take no value and are handled before
        // this is checked.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long number = 0;
        if (arg == "--help" || arg == "-h") return Usage(nullptr);
        if (arg == "--repeat") {
            options.repeat = true;
            continue;
        }
        if (!value) return Usage(("missing value after " + arg).c_str());
        // Steps over the value, which is taken as it stands, even if it begins with a dash.
        ++i;
        if (arg == "--dir") {
            dir = value;
        } else if (arg == "--device") {
            if (!ParseNumber(value, 0, 126, &device)) return Usage("--device takes 0..126");
        } else if (arg == "--sheet") {
            // Repeated options add up, and their order is the feeding order.
            sheets.push_back(value);
        } else if (arg == "--variant") {
            if (!ParseNumber(value, 0, 1, &number)) return Usage("--variant takes 0 or 1");
            options.variant = int(number);
        } else if (arg == "--vendor-id" || arg == "--product-id") {
            if (!ParseNumber(value, 0, 0xFFFF, &number))
                return Usage((arg + " takes a number 0..0xFFFF").c_str());
            (arg == "--vendor-id" ? options.vendorId : options.productId) = uint16_t(number);
        } else if (arg == "--line-time") {
            if (!ParseNumber(value, 0, 1000000, &number))
                return Usage("--line-time takes 0..1000000 microseconds");
            options.lineMicroseconds = uint32_t(number);
        } else if (arg == "--tcp") {
            const char* colon = strrchr(value, ':');
            tcp.emplace();
            if (!colon || !ParseNumber(colon + 1, 0, 0xFFFF, &number))
                return Usage("--tcp takes ADDRESS:PORT, e.g. 127.0.0.1:0");
            tcp->host.assign(value, colon);
            tcp->port = uint16_t(number);
            if (!slimdrv::tcp::IsLoopback(tcp->host))
                return Usage("--tcp serves only on a loopback address (127.x.x.x)");
        } else if (arg == "--control") {
            control = value;
        } else {
            return Usage(("unknown option " + arg).c_str());
        }
    }
    // Needed for serving and for control alike. Trailing slashes are then cut, so "/tmp/sim//"
    // becomes "/tmp/sim", while a lone "/" stays.
    if (dir.empty()) return Usage("--dir is required");
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

    // Control mode ends here without starting a simulator, so options such as --sheet have no
    // effect on it.
    if (!control.empty()) {
        // The device number picks one of several simulators in the same folder: device 2 in
        // /tmp/sim is reached at /tmp/sim/slimscan2.control.
        std::string path = dir + "/slimscan" + std::to_string(device) + ".control";
        std::string answer;
        if (!slimsim::SendControlCommand(path, AbsoluteSheetArguments(control), &answer)) {
            fprintf(stderr, "slimscan-sim: no simulator answers at %s\n", path.c_str());
            return 1;
        }
        printf("%s\n", answer.c_str());
        // rfind from position 0 tests for a prefix, so "ok" with further text also counts as
        // success. Any other answer is printed as well but gives status 1, which a script can
        // test.
        return answer.rfind("ok", 0) == 0 ? 0 : 1;
    }

    if (sheets.empty()) sheets.push_back("card");
    // All sheets are loaded before the simulator starts, so an unreadable one ends the program
    // before anything is served.
    for (const std::string& argument : sheets) {
        slimsim::Sheet sheet;
        std::string error;
        if (!slimsim::SheetFromArgument(argument, &sheet, &error)) {
            fprintf(stderr, "slimscan-sim: %s\n", error.c_str());
            return 1;
        }
        options.sheets.push_back(std::move(sheet));
    }

    // Serve until SIGINT or SIGTERM, then take the sockets away.
    sigset_t stop;
    // Blocked before the simulator is started, because new threads inherit the mask. If a thread
    // had these signals unblocked, one could end the process there instead of reaching sigwait,
    // and Stop would not run.
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // A write to a peer that has gone then returns an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    // Copied for the message below, since options is moved into the simulator.
    int variant = options.variant;
    uint16_t vendorId = options.vendorId, productId = options.productId;
    slimsim::Simulator simulator =
        tcp ? slimsim::Simulator(dir, int(device), std::move(options), *tcp)
            : slimsim::Simulator(dir, int(device), std::move(options));
    std::string error;
    if (!simulator.Start(true, &error)) {
        fprintf(stderr, "slimscan-sim: %s\n", error.c_str());
        return 1;
    }
    // Where it listens, never the keys.
    const std::string where =
        tcp ? " at " + tcp->host + ":" + std::to_string(simulator.port()) : std::string();
    printf("slimscan-sim: serving %s%s (variant %d, ids %04x:%04x); control: %s\n",
           simulator.devicePath().c_str(), where.c_str(), variant, vendorId, productId,
           simulator.controlPath().c_str());
    // Output to a pipe or file is buffered; without the flush, a program waiting for this line
    // would not see it while the simulator runs.
    fflush(stdout);
    int signalNumber = 0;
    // Sleeps until one of the two blocked signals arrives. Stop then runs as ordinary code in the
    // main thread, free of the limits on signal handlers.
    sigwait(&stop, &signalNumber);
    simulator.Stop();
    return 0;
}
