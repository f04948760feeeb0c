#!/usr/bin/python3
"""Regenerates the compiled Direct3D variants of the shader programs.

In each shader folder, every program <name>.vs or <name>.ps has its HLSL text <program>.hlsl and its
Direct3D 9 variant written in shader assembly, <program>.asm. Out of them come, next to them:

    <program>.dx10  the HLSL compiled for shader model 4.0 (vs_4_0 / ps_4_0)
    <program>.dx11  the HLSL compiled for shader model 5.0 (vs_5_0 / ps_5_0)
    <program>.dx9   the assembly assembled for shader model 2 (vs_2_x / ps_2_x tokens; the
                    programs use only what vs_2_0 / ps_2_0 hardware runs)

The compiled containers are laid out as Microsoft's compiler makes them (tools/shaders/dxbc.py):
the chunks RDEF, ISGN, OSGN, SHDR (4.0) or SHEX (5.0, declaring dcl_globalFlags
refactoringAllowed), STAT, and their checksum. The checksum code is checked against every
container the compiler makes, each of which carries the compiler's own.

Entry points are VSMain and PSMain. The only HLSL compiler on these machines is Wine's
d3dcompiler_47: tools/shaders/shadercomp.cpp is cross-built with MinGW-w64 and run under Wine in
a private prefix. That compiler rejects `packoffset`, so the annotations are taken out of the text
it is given (the committed texts keep them); a program may only use them where they say what the
default packing gives anyway, which the unit tests check against the registered offsets.

Without --check the outputs replace the committed files (and a compiled file whose sources are
gone is removed); with --check they are compared byte for byte with the committed files and the
differences listed (exit status 1). --listings DIR also writes the disassembly of every output
there (<program>.<variant>.txt), for reading what the compiler made. --run draws with the
outputs before anything is written or compared (tools/shaders/shaderrun.cpp): Wine's compiler
has made wrong code before, so a changed program should pass it.

    tools/shaders/generate.py [--check] [--run] [--wine-prefix DIR] [--listings DIR]
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import dxbc  # noqa: E402  (beside this file)

ROOT = HERE.parent.parent
FOLDERS = ["material/shaders", "platform/gpu/shaders"]
COMPILED = (".dx9", ".dx10", ".dx11")
PROFILES = {"vs": ("VSMain", "vs_4_0", "vs_5_0"), "ps": ("PSMain", "ps_4_0", "ps_5_0")}
CXX = "x86_64-w64-mingw32-g++-posix"
WINE_PROGRAMS = ["/usr/lib/wine", "/usr/bin"]
PACKOFFSET = re.compile(r"[ \t]*:[ \t]*packoffset[ \t]*\([^)]*\)")


def find_wine(name):
    found = shutil.which(name)
    if found:
        return found
    for folder in WINE_PROGRAMS:
        candidate = pathlib.Path(folder) / name
        if candidate.exists():
            return str(candidate)
    sys.exit(f"{name} not found (Debian: apt-get install wine64)")


def programs():
    """(folder, program, kind) of every program, from its HLSL text; its assembly must be there."""
    found = []
    for folder in FOLDERS:
        path = ROOT / folder
        hlsl = {p.name.removesuffix(".hlsl") for p in path.glob("*.hlsl")}
        asm = {p.name.removesuffix(".asm") for p in path.glob("*.asm")}
        for program in sorted(hlsl ^ asm):
            have, lack = ("hlsl", "asm") if program in hlsl else ("asm", "hlsl")
            sys.exit(f"{folder}/{program}: has .{have} but no .{lack}")
        for program in sorted(hlsl):
            kind = program.rpartition(".")[2]
            if kind not in PROFILES:
                sys.exit(f"{folder}/{program}: the name must end in .vs or .ps")
            found.append((folder, program, kind))
    return found


def build_tool(outdir, name, libraries=()):
    exe = outdir / f"{name}.exe"
    print(f"building {exe.name}", flush=True)
    subprocess.run([CXX, "-std=c++20", "-O2", "-Wall", "-Wextra", "-static", "-o", str(exe),
                    str(HERE / f"{name}.cpp")] + [f"-l{lib}" for lib in libraries], check=True)
    return exe


def jobs(work, found):
    """Writes the compiler's inputs under work/ and returns the tool's arguments and the outputs."""
    args, outputs = [], []
    for folder, program, kind in found:
        (work / folder).mkdir(parents=True, exist_ok=True)
        base = f"{folder}/{program}"
        text = (ROOT / f"{base}.hlsl").read_bytes().decode("ascii")
        (work / f"{base}.hlsl").write_bytes(PACKOFFSET.sub("", text).encode("ascii"))
        shutil.copyfile(ROOT / f"{base}.asm", work / f"{base}.asm")
        entry, sm4, sm5 = PROFILES[kind]
        args += ["compile", f"{base}.hlsl", entry, sm4, f"{base}.dx10"]
        args += ["compile", f"{base}.hlsl", entry, sm5, f"{base}.dx11"]
        args += ["assemble", f"{base}.asm", f"{base}.dx9"]
        outputs += [f"{base}{ext}" for ext in COMPILED]
    return args, outputs


def lay_out(work, outputs):
    """Turns every compiled container under work/ into Microsoft's layout, in place."""
    for name in outputs:
        major = {".dx10": 4, ".dx11": 5}.get(pathlib.Path(name).suffix)
        if major is None:
            continue
        path = work / name
        try:
            path.write_bytes(dxbc.lay_out(path.read_bytes(), major))
        except ValueError as e:
            sys.exit(f"{name}: {e}")


class Wine:
    """A Wine prefix for the run: made first when new, its server shut down at the end (a server
    left running would hold the prefix and delay the next start)."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDLLOVERRIDES="mscoree,mshtml=", WINEDEBUG="-all")
        self.env.pop("DISPLAY", None)  # only the draw check opens a window

    def __enter__(self):
        if not (self.prefix / "system.reg").exists():
            # Making a prefix talks a lot (and of a 32-bit side this Wine may lack): shown on failure only.
            print(f"making the Wine prefix {self.prefix}", flush=True)
            made = subprocess.run([find_wine("wine64"), "wineboot", "-i"], env=self.env, capture_output=True, text=True)
            if made.returncode != 0:
                sys.exit(f"cannot make the Wine prefix:\n{made.stdout}{made.stderr}")
        return self

    def __exit__(self, *_):
        self.stop()

    def stop(self):
        subprocess.run([find_wine("wineserver"), "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run([find_wine("wineserver"), "-w"], env=self.env, stderr=subprocess.DEVNULL)

    def run(self, exe, args, cwd, display=False):
        command, env = [find_wine("wine64"), str(exe)] + args, self.env
        if display:
            # The prefix's desktop keeps the display it started with: start it again with one.
            self.stop()
            if os.environ.get("DISPLAY"):
                env = dict(env, DISPLAY=os.environ["DISPLAY"])
            else:
                xvfb = shutil.which("xvfb-run") or sys.exit("--run needs an X display: set DISPLAY or install xvfb")
                # The desktop goes before the X server does.
                stop = f'"{find_wine("wineserver")}" -k; "{find_wine("wineserver")}" -w'
                command = [xvfb, "-a", "-s", "-screen 0 640x480x24", "sh", "-c",
                           f'"$0" "$@"; status=$?; {stop}; exit $status'] + command
        return subprocess.run(command, cwd=cwd, env=env).returncode


def stale(found):
    """Committed compiled files that no program makes any more."""
    made = {f"{folder}/{program}{ext}" for folder, program, _ in found for ext in COMPILED}
    return sorted(str(p.relative_to(ROOT)) for folder in FOLDERS for ext in COMPILED
                  for p in (ROOT / folder).glob(f"*{ext}") if str(p.relative_to(ROOT)) not in made)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare with the committed files instead of replacing them")
    parser.add_argument("--wine-prefix", type=pathlib.Path,
                        help="Wine prefix to use (default: a new one, removed afterwards)")
    parser.add_argument("--listings", type=pathlib.Path, help="write the disassembly of every output here")
    parser.add_argument("--run", action="store_true",
                        help="also draw with the outputs under Wine's Direct3D 11 and 9 (tools/shaders/shaderrun.cpp)"
                             " and compare with the programs' rules; needs an X display or xvfb-run")
    args = parser.parse_args()

    found = programs()
    with tempfile.TemporaryDirectory(prefix="bf-shaders-") as tmp:
        tmp = pathlib.Path(tmp)
        compiler = build_tool(tmp, "shadercomp")
        drawer = build_tool(tmp, "shaderrun", ["d3d11", "d3d9"]) if args.run else None
        work = tmp / "work"
        tool_args, outputs = jobs(work, found)
        with Wine(args.wine_prefix.resolve() if args.wine_prefix else tmp / "prefix") as wine:
            print("compiling under Wine", flush=True)
            if wine.run(compiler, tool_args, work) != 0:
                sys.exit("the shader compiler failed")
            lay_out(work, outputs)
            listing_args = [arg for name in outputs for arg in ("disassemble", name, f"{name}.txt")]
            if args.listings and wine.run(compiler, listing_args, work) != 0:
                sys.exit("the disassembler failed")
            if drawer and wine.run(drawer, ["."], work, display=True) != 0:
                sys.exit("the compiled programs do not draw what they should")
        if args.listings:
            args.listings.mkdir(parents=True, exist_ok=True)
            for name in outputs:
                shutil.copyfile(work / f"{name}.txt", args.listings / f"{pathlib.Path(name).name}.txt")

        if args.check:
            problems = [f"{name}: no program makes it" for name in stale(found)]
            for name in outputs:
                committed = ROOT / name
                if not committed.exists():
                    problems.append(f"{name}: not committed")
                elif committed.read_bytes() != (work / name).read_bytes():
                    problems.append(f"{name}: differs from the committed file")
            for line in problems:
                print(line)
            print(f"{len(outputs)} files checked, {len(problems)} problems")
            return 1 if problems else 0

        for name in stale(found):
            (ROOT / name).unlink()
            print(f"  removed {name}")
        for name in outputs:
            shutil.copyfile(work / name, ROOT / name)
            print(f"  -> {name} ({(work / name).stat().st_size} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
