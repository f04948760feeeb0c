#!/usr/bin/python3
"""Regenerates the carried pictures and sound from their generators.

Every tools/assets/gen_*.py is run in name order as `gen_X.py <outdir>` and writes its files into
outdir. Without --check the outputs are copied into assets/; with --check they are compared byte
for byte with the committed files, and the differences are listed (exit status 1).

    tools/assets/generate.py [--check] [gen_X ...]

Naming generators runs only those (handy while working on one picture).
"""
import argparse
import filecmp
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ASSETS = HERE.parent.parent / "assets"


def generators(names):
    found = sorted(HERE.glob("gen_*.py"))
    if not names:
        return found
    wanted = {n.removesuffix(".py") for n in names}
    chosen = [g for g in found if g.stem in wanted]
    missing = wanted - {g.stem for g in chosen}
    if missing:
        sys.exit("no such generator: " + ", ".join(sorted(missing)))
    return chosen


def run(generator, outdir):
    print(f"{generator.name}", flush=True)
    subprocess.run([sys.executable, str(generator), str(outdir)], check=True, cwd=HERE)


def differences(outdir):
    problems = []
    for made in sorted(outdir.iterdir()):
        committed = ASSETS / made.name
        if not committed.exists():
            problems.append(f"{made.name}: not committed")
        elif not filecmp.cmp(made, committed, shallow=False):
            problems.append(f"{made.name}: differs from the committed file")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare with the committed assets instead of replacing them")
    parser.add_argument("names", nargs="*", help="run only these generators")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="bf-assets-") as tmp:
        outdir = pathlib.Path(tmp)
        try:
            for generator in generators(args.names):
                run(generator, outdir)
        except subprocess.CalledProcessError as failure:
            sys.exit(f"generator failed: {pathlib.Path(failure.cmd[1]).name}")
        if args.check:
            problems = differences(outdir)
            for line in problems:
                print(line)
            return 1 if problems else 0
        for made in sorted(outdir.iterdir()):
            shutil.copyfile(made, ASSETS / made.name)
            print(f"  -> assets/{made.name} ({made.stat().st_size} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
