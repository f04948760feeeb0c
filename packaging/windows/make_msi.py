#!/usr/bin/env python3
"""Writes the per-user Windows installer of one program with wixl (msitools):

    make_msi.py <x86|x64> <version> <brakenfold.exe> <out.msi> <work folder>

It installs, without administrator rights, into %LOCALAPPDATA%\\Programs\\Brakenfold
(brakenfold.exe, LICENSE.txt), puts a "Brakenfold" shortcut with the program's icon into the
user's Start menu, shows Brakenfold <version> with the icon in the installed programs, replaces
any other version (of either architecture: both install into the same folder), and takes all of
it away again on uninstall.

Identifiers come from names, never from chance: the upgrade code from the product's name alone
(so that every version finds every other), the product code from name, version and architecture,
the package code from those and the program's bytes, and each component's from its
architecture and role. With SOURCE_DATE_EPOCH set, the package's times are that moment.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import uuid
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
NAME = "Brakenfold"
MANUFACTURER = "The Brakenfold developers"
# The namespace every identifier of ours is derived in (RFC 4122 name-based, SHA-1).
NAMESPACE = uuid.uuid5(uuid.NAMESPACE_DNS, "installer.brakenfold.invalid")


def guid(*parts):
    return "{" + str(uuid.uuid5(NAMESPACE, " ".join(parts))).upper() + "}"


def identifiers(arch, version, program_bytes):
    digest = hashlib.sha256(program_bytes).hexdigest()
    return {
        "upgrade": guid(NAME, "upgrade"),
        "product": guid(NAME, version, arch, "product"),
        "package": guid(NAME, version, arch, "package", digest),
        "program": guid(NAME, arch, "component", "program"),
    }


def wxs(arch, version, ids, size_kb):
    win64 = "yes" if arch == "x64" else "no"
    a = quoteattr
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id={a(ids["product"])} Name={a(NAME)} Language="1033" Version={a(version)}
           Manufacturer={a(MANUFACTURER)} UpgradeCode={a(ids["upgrade"])}>
    <Package Id={a(ids["package"])} Description={a(f"{NAME} {version} ({arch})")}
             Comments="A small 3D shooting range" Manufacturer={a(MANUFACTURER)}
             InstallerVersion="200" Compressed="yes" InstallScope="perUser"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of Brakenfold is already installed."/>
    <Media Id="1" Cabinet="brakenfold.cab" EmbedCab="yes"/>
    <Icon Id="brakenfold.ico" SourceFile="brakenfold.ico"/>
    <Property Id="ARPPRODUCTICON" Value="brakenfold.ico"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Property Id="ARPSIZE" Value="{size_kb}"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="UserProgramsFolder" Name="Programs">
          <Directory Id="INSTALLDIR" Name="Brakenfold">
            <Component Id="Program" Guid={a(ids["program"])} Win64="{win64}">
              <File Id="brakenfold.exe" Name="brakenfold.exe" Source="brakenfold.exe" KeyPath="yes"/>
              <File Id="LICENSE.txt" Name="LICENSE.txt" Source="LICENSE.txt"/>
              <Shortcut Id="StartMenuShortcut" Directory="ProgramMenuFolder" Name="Brakenfold"
                        Description="Shoot the ducks that stand up on a small 3D shooting range"
                        Target="[#brakenfold.exe]" WorkingDirectory="INSTALLDIR" Icon="brakenfold.ico" IconIndex="0"/>
              <RemoveFolder Id="RemoveInstallDir" On="uninstall"/>
            </Component>
          </Directory>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder"/>
    </Directory>
    <Feature Id="Game" Title={a(NAME)} Level="1">
      <ComponentRef Id="Program"/>
    </Feature>
  </Product>
</Wix>
"""


MIGRATE_FEATURES, INCLUDE_MAXIMUM = 1, 512  # msidbUpgradeAttributes*
FILETIME_EPOCH = 116444736000000000  # 1601-01-01 to 1970-01-01 in 100 ns steps
VT_LPSTR, VT_FILETIME = 0x1E, 0x40
PID_REVNUMBER = 9  # the package code


def settle_summary(path, package_code, epoch):
    """Gives the package its own package code and the release's time in place of wixl's random
    one and the moment of the build, in the summary information stream (same size, in place)."""
    import olefile
    import struct

    with olefile.OleFileIO(path, write_mode=True) as ole:
        name = "\x05SummaryInformation"
        data = bytearray(ole.openstream(name).read())
        (section,) = struct.unpack_from("<I", data, 44)
        _, count = struct.unpack_from("<II", data, section)
        filetime = FILETIME_EPOCH + epoch * 10000000
        for i in range(count):
            pid, offset = struct.unpack_from("<II", data, section + 8 + 8 * i)
            at = section + offset
            (vt,) = struct.unpack_from("<I", data, at)
            if vt == VT_FILETIME:
                struct.pack_into("<Q", data, at + 4, filetime)
            elif vt == VT_LPSTR and pid == PID_REVNUMBER:
                (length,) = struct.unpack_from("<I", data, at + 4)
                code = package_code.encode("ascii") + b"\0"
                if length != len(code):
                    sys.exit(f"unexpected package code field of {length} bytes")
                data[at + 8:at + 8 + length] = code
        ole.write_stream(name, bytes(data))


def main():
    arch, version, program, out, work = sys.argv[1:6]
    if arch not in ("x86", "x64"):
        sys.exit(f"unknown architecture {arch}")
    with open(program, "rb") as f:
        program_bytes = f.read()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # wixl takes its sources relative to the folder it runs in.
    shutil.copyfile(program, os.path.join(work, "brakenfold.exe"))
    with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
        licence = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    with open(os.path.join(work, "LICENSE.txt"), "wb") as f:
        f.write(licence)
    shutil.copyfile(os.path.join(SOURCE, "assets", "mainicon.ico"), os.path.join(work, "brakenfold.ico"))
    with open(os.path.join(work, "brakenfold.wxs"), "w", encoding="utf-8") as f:
        # The size the installed programs show, in KiB: what the package installs.
        size_kb = (len(program_bytes) + len(licence) + 1023) // 1024
        f.write(wxs(arch, version, identifiers(arch, version, program_bytes), size_kb))

    # The cabinet records each file's time: the release's, not the copy's.
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    for name in ("brakenfold.exe", "LICENSE.txt", "brakenfold.ico", "brakenfold.wxs"):
        os.utime(os.path.join(work, name), (epoch, epoch))
    ids = identifiers(arch, version, program_bytes)
    out = os.path.abspath(out)
    subprocess.run(["wixl", "-a", arch, "-o", out, "brakenfold.wxs"], cwd=work, check=True)
    # wixl's major upgrade finds older versions only; the same version of the other architecture,
    # which installs into the same folder, must be replaced as well: include the maximum.
    # (Attributes belongs to the table's key: the row is replaced, not updated.)
    subprocess.run(["msibuild", out,
                    "-q", "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'",
                    "-q", "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) "
                          f"VALUES ('{ids['upgrade']}', '{version}', {MIGRATE_FEATURES | INCLUDE_MAXIMUM}, "
                          "'WIX_UPGRADE_DETECTED')"],
                   check=True)
    settle_summary(out, ids["package"], epoch)


if __name__ == "__main__":
    main()
