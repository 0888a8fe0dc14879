// A small TWAIN Data Source Manager. Applications reach it through DSM_Entry only. It finds the
// sources (*.ds files) in its source folder and the folder's immediate subfolders, asks each for
// its identity, lets the application enumerate and open them (assigning ids), and routes every
// triplet addressed to an open source to that source's DS_Entry. A source announces events to
// the application with DG_CONTROL / DAT_NULL / MSG_XFERREADY or MSG_CLOSEDSREQ: the manager calls
// the callback the application registered with DAT_CALLBACK / MSG_REGISTER_CALLBACK, or keeps the
// message for the application's next DAT_EVENT. As a TWAIN 2 manager it hands a DF_DS2 source its
// entry point and memory functions (DAT_ENTRYPOINT / MSG_SET) before opening it, gives the same
// to an application that asks (MSG_GET), and takes DAT_CALLBACK2 as well as DAT_CALLBACK.
//
// The source folder is $LUMO_TWAIN_DIR when set, else the folder "twain" beside the manager's
// own library (lib/twain in an installed or staged tree).
#pragma once

#include "twain/twain.h"

extern "C" TW_UINT16 LUMO_CALL DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG,
                                         TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
