// Modules: the path of the module this code is linked into, and loading other libraries and
// binding their exports by name. LoadLibraryU8 is the platform's UTF-8 form of Win32's
// LoadLibrary (platform/window.h says why it carries the suffix).
#pragma once

#include <string>

namespace platform {

using ModuleHandle = void*;

// The full path of the module (shared library or program) that contains the platform layer's
// copy in use, as it was loaded: a symbolic link or a hard link counts under its own name.
std::string GetOwnModulePath();

// Loads a library. A name with a folder is loaded as given. A bare file name is looked up as
// Windows would find it: first in the folder of our own module, matching the file name without
// regard to letter case, then on the system's search path. Null on failure.
//
// Every file name is a module of its own, as on Windows: a file already loaded under another
// name (a symbolic link, a hard link) is loaded again for this name, with its own state and its
// own module path. Loading the same name again gives the same module.
ModuleHandle LoadLibraryU8(const char* fileName);

// Loads a library of our own module's folder, named by its bare file name (found whatever its
// letter case): for names read from files, which must never lead to code anywhere else. A name
// with a folder, or one not in our folder, is refused.
ModuleHandle LoadLibraryFromOwnFolder(const char* fileName);

void* GetProcAddress(ModuleHandle module, const char* name);

// An export of a module that is already loaded in this process, found without loading anything
// and without keeping anything loaded: of the module loaded under fileName (a bare file name, as
// the system's loader knows it), or, with a null fileName, of any module whose exports the whole
// process shares (on POSIX the global scope: the program and the libraries loaded into it
// globally). Null when there is none.
void* FindLoadedExport(const char* fileName, const char* name);

// Releases one load; the last one unloads the module.
void FreeLibrary(ModuleHandle module);

// What went wrong with the last failed LoadLibraryU8, for diagnostics.
std::string LastLoadError();

}  // namespace platform
