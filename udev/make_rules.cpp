// Writes the udev rule for the scanners the driver serves, one line per USB id: the user at the
// seat gets read and write access (uaccess), and SANE's tools see the device as a scanner
// (libsane_matched), which SANE's own rules, read after this one, act on.
#include <cstdio>

#include "contract/usb_ids.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_rules OUTPUT\n");
        return 2;
    }
    FILE* out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    fprintf(out,
            "# Lumo card scanners: access for the user at the seat, and a scanner for SANE.\n"
            "# Made from the driver's list of USB ids; do not edit. Read before SANE's rules,\n"
            "# which turn USB autosuspend off for a device marked libsane_matched.\n"
            "ACTION!=\"add|change\", GOTO=\"lumo_scanner_end\"\n"
            "SUBSYSTEM!=\"usb\", GOTO=\"lumo_scanner_end\"\n"
            "ENV{DEVTYPE}!=\"usb_device\", GOTO=\"lumo_scanner_end\"\n\n");
    for (const lumo::UsbIdRange& r : lumo::kScannerUsbIds)
        for (unsigned product = r.firstProductId; product <= r.lastProductId; ++product)
            fprintf(out,
                    "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", "
                    "ENV{libsane_matched}=\"yes\", TAG+=\"uaccess\"\n",
                    r.vendorId, product);
    fprintf(out, "\nLABEL=\"lumo_scanner_end\"\n");
    return fclose(out) == 0 ? 0 : 1;
}
