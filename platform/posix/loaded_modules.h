// The libraries loaded through the platform, one table per process: every module's loader and
// every module asking for its own name meet here, whichever copy of the per-module code they
// link. Used by the module functions of module.h; nothing else calls these.
//
// One library file is installed under several names (a driver's resellers' names, links or
// copies), and the name decides what the module does. The dynamic linker keeps one module per
// file, whatever name it is asked for, so a second name of a file that is already loaded gets a
// module of its own here, loaded from a private in-memory copy of the file, and this table
// remembers the name that copy stands for.
#pragma once

#include <string>

namespace platform::loaded_modules {

// Loads the library at path (a bare name is looked up on the system's search path). A path
// that names a file already loaded under another name gets a module of its own; the same path
// again gets the same module. Null on failure, with the reason in *error.
void* Open(const std::string& path, std::string* error);

// Releases one Open of the module; the last one unloads it.
void Close(void* module);

// The path a module was loaded under, given the file name the dynamic linker reports for it.
std::string NameLoadedUnder(const char* linkerName);

}  // namespace platform::loaded_modules
