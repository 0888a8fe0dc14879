// The data source's own operation, in the range TWAIN leaves to sources (data argument types
// from 0x8000 on): DG_CONTROL / DAT_LUMO_SCANERROR / MSG_GET tells an application how the
// source's last scan ended, in the words the source would show the user. A failed transfer only
// says TWCC_OPERATIONERROR; this says whether the paper jammed, the scanner went away, the disk
// was full. Any state from 4 on. An application that does not know the source gets
// TWRC_FAILURE / TWCC_BADPROTOCOL from other sources and loses nothing.
#pragma once

#include "twain/twain.h"

inline constexpr TW_UINT16 DAT_LUMO_SCANERROR = 0x8001;

// How a scan ended (the source's ScanErrorCode).
enum : TW_INT32 {
    LUMO_SCAN_NOSCANNER = 0,      // no scanner found
    LUMO_SCAN_NOTRESPONDING = 1,  // the scanner stopped answering or went away
    LUMO_SCAN_DEVICEERROR = 2,    // the scanner refused or broke off a transfer
    LUMO_SCAN_MISFEED = 3,        // the card did not feed (too few lines arrived)
    LUMO_SCAN_ABORTED = 4,        // the user pressed Abort
    LUMO_SCAN_NOPAPER = 5,        // no card in the slot
    LUMO_SCAN_PAPERJAM = 6,       // the card could not be driven out
    LUMO_SCAN_DISKERROR = 7,      // the image file could not be made or written
    LUMO_SCAN_PORTBUSY = 8,       // another application holds the scanner
    LUMO_SCAN_OUTOFMEMORY = 9,
    LUMO_SCAN_OK = 10,            // the last scan succeeded, or none has run yet
};

#pragma pack(push, 2)
struct LUMO_SCANERROR {
    TW_INT32 Code;   // one of LUMO_SCAN_*
    TW_STR255 Text;  // the user's text for Code in the source's language (UTF-8); empty for OK
};
#pragma pack(pop)

static_assert(sizeof(LUMO_SCANERROR) == 260);
