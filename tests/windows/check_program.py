#!/usr/bin/python3
"""Static checks of a Windows program file, for the builds this machine cannot run (x86) and
the ones it can (x64):

  check_program.py <program.exe> <x86|x64> <assets folder> <compiled window definition> <imports.txt>

The file must be a PE32 for i386 (x86) or a PE32+ for x86-64 (x64), a window (GUI subsystem)
program, importing only DLLs that come with Windows, and from them only functions in the list of
imports (imports.txt) that Windows 7 SP1 has: anything newer is looked up at run time with
GetProcAddress. It must carry every catalogue resource as
RCDATA with exactly the bytes of its file, the MAINICON icon group with all its images, the
manifest and the version block. Prints one line per check and exits 1 if any failed."""

import struct
import sys

import pefile

# DLLs that are part of every Windows from 7 on (msvcrt.dll is the system C run-time that
# MinGW-w64 programs use).
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "msvcrt.dll", "winmm.dll", "d3d11.dll", "d3d9.dll", "dxgi.dll",
    "windowscodecs.dll", "quartz.dll", "version.dll", "ntdll.dll",
}

# Windows versions as the import list writes them.
WINDOWS_VERSIONS = {"5.0": "Windows 2000", "5.1": "Windows XP", "6.0": "Windows Vista", "6.1": "Windows 7",
                    "6.2": "Windows 8", "6.3": "Windows 8.1", "10.0": "Windows 10"}
NEWEST_ALLOWED = (6, 1)  # Windows 7 SP1: no function the programs import came with the service pack
OLDEST_LISTED = (5, 1)   # Windows XP

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def read_import_list(path):
    """{(dll, function): version tuple} from lines "dll function version"; # starts a comment."""
    listed = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if len(fields) != 3 or fields[2] not in WINDOWS_VERSIONS:
                raise SystemExit(f"{path}:{number}: not \"dll function version\" with a known version: {line.strip()}")
            key = (fields[0].lower(), fields[1])
            if key in listed:
                raise SystemExit(f"{path}:{number}: {fields[0]} {fields[1]} listed twice")
            listed[key] = tuple(int(part) for part in fields[2].split("."))
    return listed


def version_text(version):
    text = ".".join(str(part) for part in version)
    return f"{text} ({WINDOWS_VERSIONS[text]})"


def check_imports(pe, listed):
    """Every imported function is listed, and none is newer than Windows 7 SP1; prints those
    newer than Windows XP with their versions."""
    unlisted, too_new, after_xp = [], [], []
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        dll = entry.dll.decode().lower()
        for function in entry.imports:
            name = function.name.decode() if function.name else f"#{function.ordinal}"
            version = listed.get((dll, name))
            if version is None:
                unlisted.append(f"{dll} {name}")
            elif version > NEWEST_ALLOWED:
                too_new.append(f"{dll} {name} {version_text(version)}")
            elif version > OLDEST_LISTED:
                after_xp.append(f"{dll} {name} {version_text(version)}")
    for line in sorted(set(after_xp)):
        print("     newer than Windows XP: " + line)
    check(not unlisted, "every imported function is in the import list"
          + (f" (not: {', '.join(sorted(set(unlisted)))}; add each with the oldest Windows version that has it)"
             if unlisted else ""))
    check(not too_new, "no import newer than Windows 7 SP1"
          + (f" (look these up at run time: {', '.join(sorted(set(too_new)))})" if too_new else ""))


def resources(pe):
    """{(type, name): [(language, bytes)]}, names as strings or ids."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in rtype.directory.entries:
            name = str(entry.name) if entry.name is not None else entry.id
            for lang in entry.directory.entries:
                data = lang.data.struct
                blob = pe.get_memory_mapped_image()[data.OffsetToData:data.OffsetToData + data.Size]
                found.setdefault((rtype.id, name), []).append((lang.id, bytes(blob)))
    return found


def main():
    program, arch, assets, definition, import_list = sys.argv[1:6]
    pe = pefile.PE(program)

    machine = pe.FILE_HEADER.Machine
    magic = pe.OPTIONAL_HEADER.Magic
    if arch == "x86":
        check(machine == 0x14C and magic == 0x10B, "PE32 for i386")
    else:
        check(machine == 0x8664 and magic == 0x20B, "PE32+ for x86-64")
    check(pe.OPTIONAL_HEADER.Subsystem == 2, "window (GUI) subsystem")

    imported = sorted(entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    print("     imports: " + ", ".join(imported))
    foreign = [dll for dll in imported if dll not in SYSTEM_DLLS]
    check(not foreign, "imports only system DLLs" + (f" (not: {', '.join(foreign)})" if foreign else ""))
    check_imports(pe, read_import_list(import_list))

    found = resources(pe)
    catalogue = {
        "JPGBACKGROUND": f"{assets}/jpgbackground.jpg", "PNGFLASH": f"{assets}/pngflash.png",
        "DUCKTEXTURE": f"{assets}/ducktexture.png", "DUCKWRECKTEXTURE": f"{assets}/duckwrecktexture.png",
        "SHOOTMP3": f"{assets}/shoot.mp3", "CLOUDS": f"{assets}/clouds.jpg",
        "TFRMSHOOTINGRANGE": definition,
    }
    for name, path in catalogue.items():
        with open(path, "rb") as f:
            expected = f.read()
        entries = found.get((RT_RCDATA, name), [])
        language = 0 if name == "TFRMSHOOTINGRANGE" else 1033
        check(len(entries) == 1 and entries[0] == (language, expected),
              f"RCDATA {name}: {len(expected)} bytes as the file, language {language}")

    # The icon group: its directory names images that are RT_ICON resources of the same bytes as
    # the .ico file's images.
    group = found.get((RT_GROUP_ICON, "MAINICON"), [])
    with open(f"{assets}/mainicon.ico", "rb") as f:
        ico = f.read()
    count = struct.unpack_from("<H", ico, 4)[0]
    ico_images = []
    for i in range(count):
        size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
        ico_images.append(ico[offset:offset + size])
    ok = len(group) == 1
    if ok:
        directory = group[0][1]
        n = struct.unpack_from("<H", directory, 4)[0]
        ok = n == count == 5
        for i in range(n if ok else 0):
            size, icon_id = struct.unpack_from("<IH", directory, 6 + 14 * i + 8)
            icon = found.get((RT_ICON, icon_id), [])
            ok = ok and len(icon) == 1 and icon[0][1] == ico_images[i] and size == len(ico_images[i])
    check(ok, "MAINICON icon group with its 5 images")

    manifest = found.get((RT_MANIFEST, 1), [])
    with open(f"{assets}/brakenfold.manifest", "rb") as f:
        expected = f.read()
    check(len(manifest) == 1 and manifest[0][1] == expected, "manifest: resource 1 of type 24, as assets/brakenfold.manifest")
    text = manifest[0][1].decode() if manifest else ""
    check('name="Microsoft.Windows.Common-Controls"' in text and 'version="6.0.0.0"' in text
          and 'level="asInvoker"' in text and 'uiAccess="false"' in text
          and "supportedOS" not in text and "dpiAware" not in text.replace("DPI", ""),
          "manifest: common controls 6.0.0.0, asInvoker, no uiAccess, no supported OS, no DPI awareness")

    check(len(found.get((RT_VERSION, 1), [])) == 1, "version block: resource 1")
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    check(fixed is not None and fixed.FileVersionMS == 0x10000 and fixed.FileVersionLS == 0
          and fixed.ProductVersionMS == 0x10000 and fixed.ProductVersionLS == 0
          and fixed.FileFlags == 0 and fixed.FileOS == 0x4 and fixed.FileType == 0x1,
          "version block: 1.0.0.0, no flags, 32-bit Windows, application")
    tables = {}
    translations = []
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                tables[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
            for var in getattr(block, "Var", []):
                translations.append(var.entry)
    check(tables == {"040904E4": {"FileVersion": "1.0.0.0", "ProductVersion": "1.0.0.0"}},
          "version block: one string table 040904E4 with FileVersion and ProductVersion only")
    check(translations == [{b"Translation": "0x0409 0x04e4"}], "version block: translation 0x0409, code page 1252")

    print(f"{program}: {'failed: ' + str(len(failures)) if failures else 'all checks passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
