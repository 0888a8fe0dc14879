#!/usr/bin/env python3
"""Checks with the mingw-w64 compilers that the sources are ready for a Windows build.

  - The portable headers compile after windows.h and before it, and none of their names is a
    Win32 macro except those they guard with #ifndef (constants, which windows.h then defines
    itself), whose values must be Win32's.
  - The portable product sources compile: all of platform/, datasource/, driver/ and dsm/ except
    the POSIX realisations and what only a Linux build has (EXCLUDED); those that define
    functions called across module edges with the 32-bit compiler too, where the calling
    convention is not the default one. They and the headers include no system header but the
    C++ library's and the compiler's intrinsics: what the operating system offers, they reach
    through the platform layer.
  - The sources only a Windows build has (WINDOWS_SOURCES: they reach Win32 themselves) compile
    with both compilers.

Syntax only (-fsyntax-only), warnings as errors. CTest runs it in the Linux build when the
compiler is installed; the sources' include folders and definitions come from the Linux build's
compilation database.
"""
import argparse
import json
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

# The portable headers, relative to the source folder.
HEADER_GLOBS = ["platform/*.h", "contract/*.h", "twain/*.h", "dsm/*.h", "datasource/**/*.h",
                "driver/**/*.h"]
# What only a Windows build has, which includes windows.h itself.
WINDOWS_HEADERS = {"driver/usb/usbscan_backend.h"}
WINDOWS_SOURCES = ["driver/usb/usbscan_backend.cpp"]
PRODUCT_FOLDERS = ("platform/", "datasource/", "driver/", "dsm/")
# Product sources outside the check: the POSIX side of the platform, the transports that reach
# devices through POSIX sockets and libusb, the GTK back end, and the artwork tool, which runs on
# the build machine.
EXCLUDED = ("platform/posix/", "platform/gtk/", "driver/usb/socket_backend.cpp",
            "driver/usb/libusb_backend.cpp", "datasource/ui/artwork/artpack.cpp")
# Product sources that reach the operating system themselves rather than through the platform
# layer: the driver's loopback TCP calls (BSD sockets or Winsock), compiled but free to include
# system headers.
SYSTEM_SOURCES = {"driver/usb/tcp_socket.cpp"}
# Arguments for comparing the guarded function-like names with Win32's macros.
CALL_ARGUMENTS = {"RGB": "(0x12, 0x34, 0x56)", "GetRValue": "(0x563412)",
                  "GetGValue": "(0x563412)", "GetBValue": "(0x563412)"}
# The system headers portable code may include besides the C++ library's (<cstdio>, <vector>).
INTRINSICS = {"immintrin.h"}
FLAGS = ["-std=c++20", "-Wall", "-Wextra", "-Werror"]
# The standard headers most sources include, parsed once into a precompiled header that every
# source of the 64-bit pass starts with: a third of the time.
PRECOMPILED = ["algorithm", "array", "atomic", "cstdint", "cstdio", "cstdlib", "cstring", "deque",
               "functional", "map", "memory", "mutex", "optional", "string", "string_view",
               "thread", "vector"]


def includes(headers):
    return "".join(f"#include <{h}>\n" for h in headers)


def macros(cxx, scratch, text):
    path = scratch / "macros.cpp"
    path.write_text(text)
    out = subprocess.run([cxx, "-std=c++20", "-E", "-dM", str(path)], capture_output=True,
                         text=True, check=True).stdout
    return {line.split()[1].split("(")[0] for line in out.splitlines() if line.startswith("#define")}


def code_only(text):
    """The text without comments, string and character literals (lines kept)."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda m: "\n" * m.group(0).count("\n"), text)


def name_failures(win32, texts):
    """Our names that are Win32 macros without a guard, and guards of names that are none."""
    failures, guarded = [], set()
    for header, text in texts.items():
        names = set(re.findall(r"^\s*#\s*ifndef\s+(\w+)", text, re.M))
        failures += [f"{header}: {name} is guarded but is no Win32 macro"
                     for name in sorted(names - win32)]
        guarded |= names
    for header, text in texts.items():
        for number, line in enumerate(code_only(text).splitlines(), 1):
            failures += [f"{header}:{number}: {name} is a Win32 macro"
                         for name in re.findall(r"\b[A-Za-z_]\w*\b", line)
                         if name in win32 and name not in guarded]
    return failures, guarded & win32


def include_failures(source, names):
    """System headers other than the C++ library's and the intrinsics that portable code includes."""
    failures = []
    for name in names:
        if name in SYSTEM_SOURCES:
            continue
        for header in re.findall(r"^\s*#\s*include\s*<([^>]+)>", (source / name).read_text(), re.M):
            if header.endswith(".h") and header not in INTRINSICS:
                failures.append(f"{name} includes <{header}>: use the platform layer")
    return failures


def header_units(headers, guarded):
    """The translation units that include every header after windows.h and before it; the
    second compares the guarded names' values, taken before windows.h, with Win32's."""
    ours = "".join(f'#include "{h}"\n' for h in headers)
    captured, compared = "", ""
    for i, name in enumerate(sorted(guarded)):
        call = CALL_ARGUMENTS.get(name, "")
        captured += f"constexpr auto kOurs{i} = platform::{name}{call};\n"
        compared += f'static_assert(kOurs{i} == {name}{call}, "{name}");\n'
    return ("#include <windows.h>\n" + ours, ours + captured + "#include <windows.h>\n" + compared)


def product_sources(source, database):
    """Each portable product source with the include folders and definitions it is built with."""
    sources = {}
    for entry in json.loads(database.read_text()):
        path = Path(entry["directory"], entry["file"]).resolve()
        if not path.is_relative_to(source):
            continue
        name = path.relative_to(source).as_posix()
        if not name.startswith(PRODUCT_FOLDERS) or name.startswith(EXCLUDED) or name in sources:
            continue
        words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        args = []
        for i, word in enumerate(words):
            if word in ("-I", "-D", "-isystem"):
                args += [word, words[i + 1]]
            elif word.startswith(("-I", "-D")):
                args.append(word)
        sources[name] = (entry["directory"], args)
    return sources


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cxx", required=True, help="the x86_64 mingw-w64 C++ compiler")
    parser.add_argument("--cxx32", help="the i686 one, when installed")
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--database", required=True, type=Path, help="compile_commands.json")
    parser.add_argument("--jobs", type=int, default=2)
    options = parser.parse_args()
    source = options.source.resolve()
    headers = sorted({p.relative_to(source).as_posix()
                      for g in HEADER_GLOBS for p in source.glob(g)} - WINDOWS_HEADERS)
    sources = product_sources(source, options.database)

    with tempfile.TemporaryDirectory() as folder:
        scratch = Path(folder)
        precompiled = scratch / "std.h"
        precompiled.write_text(includes(PRECOMPILED))
        making = subprocess.Popen([options.cxx] + FLAGS + ["-x", "c++-header", str(precompiled)])

        # Win32's macros, without those of the C and C++ libraries that windows.h pulls in.
        win32 = macros(options.cxx, scratch, "#include <windows.h>\n") - macros(
            options.cxx, scratch,
            includes(["cstddef", "cstdint", "cstdio", "cstdlib", "cstring", "cerrno", "climits",
                      "cstdarg", "string", "vector"]))
        failures, guarded = name_failures(win32, {h: (source / h).read_text() for h in headers})
        failures += include_failures(source, headers + sorted(sources))
        after, before = header_units(headers, guarded)
        (scratch / "after_windows.cpp").write_text(after)
        (scratch / "before_windows.cpp").write_text(before)

        # (compiler, folder, arguments, file)
        jobs = [(options.cxx, folder, ["-I", str(source)], scratch / "after_windows.cpp"),
                (options.cxx, folder, ["-I", str(source)], scratch / "before_windows.cpp")]
        if options.cxx32:
            jobs.append((options.cxx32, folder, ["-I", str(source)], scratch / "after_windows.cpp"))
        for name in WINDOWS_SOURCES:
            jobs += [(cxx, folder, ["-I", str(source)], source / name)
                     for cxx in (options.cxx, options.cxx32) if cxx]
        for name, (directory, args) in sorted(sources.items()):
            jobs.append((options.cxx, directory, ["-include", str(precompiled)] + args,
                         source / name))
            if options.cxx32 and "LUMO_CALL" in (source / name).read_text():
                jobs.append((options.cxx32, directory, args, source / name))

        def run(job):
            compiler, directory, args, path = job
            result = subprocess.run([compiler, "-fsyntax-only"] + FLAGS + args + [str(path)],
                                    capture_output=True, text=True, cwd=directory)
            if result.returncode == 0:
                return None
            return f"{path.name} ({Path(compiler).name}):\n{result.stderr}"

        if making.wait() != 0:
            failures.append("the precompiled standard headers cannot be made")
        with ThreadPoolExecutor(options.jobs) as pool:
            failures += [f for f in pool.map(run, jobs) if f]

    print(f"{len(headers)} headers, {len(guarded)} names shared with Win32, "
          f"{len(sources)} sources")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
