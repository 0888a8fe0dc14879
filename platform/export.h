// Marks the few symbols a module exports (DS_Entry, the driver's IO_* functions, TBitmapFile);
// everything else is built with hidden visibility.
#pragma once

#define LUMO_EXPORT __attribute__((visibility("default")))
