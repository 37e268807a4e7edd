#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Packs the .NET binding as a NuGet package with Debian's nuget (Mono).

    pack_nupkg.py --nuspec NUSPEC --assembly Korvane.dll --out DIR
                  [--native-linux-x64 FILE] [--native-win-x64 FILE] [--native-win-x86 FILE]
                  [--license LICENSE]

A Windows module that is not there (not built) is left out, and said so.

The package holds the assembly with its XML documentation and Mono's
Korvane.dll.config under lib/net45 and lib/netcoreapp3.1 (the same
assembly: it references only what both provide, and finds the native
library on each), the native libraries under runtimes/RID/native for those
given, and the licence. nuget 2.8 knows no <license> and <repository>
elements; they are added to the package's manifest afterwards, in its
namespace, where newer NuGet clients read them.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

FRAMEWORKS = ("net45", "netcoreapp3.1")
REPOSITORY = "https://korvane.invalid/korvane.git"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--nuspec", required=True, type=pathlib.Path)
    parser.add_argument("--assembly", required=True, type=pathlib.Path)
    parser.add_argument("--config", type=pathlib.Path, help="Korvane.dll.config for Mono (default: beside the assembly)")
    parser.add_argument("--license", type=pathlib.Path)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    for rid in ("linux-x64", "win-x64", "win-x86"):
        parser.add_argument("--native-" + rid, type=pathlib.Path)
    args = parser.parse_args()

    files = []  # (source, target in the package)
    xml = args.assembly.with_suffix(".xml")
    config = args.config or args.assembly.with_name(args.assembly.name + ".config")
    for framework in FRAMEWORKS:
        for part in (args.assembly, xml, config):
            files.append((part, "lib/" + framework + "/" + part.name))
    natives = {"linux-x64": ("native_linux_x64", "libkorvane.so.0"),
               "win-x64": ("native_win_x64", "KORVANE.dll"),
               "win-x86": ("native_win_x86", "KORVANE.dll")}
    for rid, (option, name) in natives.items():
        source = getattr(args, option)
        if source is not None and rid.startswith("win") and not source.is_file():
            # The Windows modules come from the MinGW builds
            # (scripts/build-windows), where they have been made.
            print("pack_nupkg.py: no %s module at %s: the package leaves %s out" % (rid, source, rid))
            continue
        if source is not None:
            files.append((source, "runtimes/" + rid + "/native/" + name))
    if args.license is not None:
        files.append((args.license, "LICENSE.txt"))

    with tempfile.TemporaryDirectory() as stage:
        stage = pathlib.Path(stage)
        entries = []
        for source, target in files:
            if not source.is_file():
                print("pack_nupkg.py: no " + str(source), file=sys.stderr)
                return 1
            (stage / target).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source.resolve(), stage / target)
            entries.append('    <file src="%s" target="%s" />' % (target, target))
        manifest = args.nuspec.read_text()
        manifest = manifest.replace("</package>", "  <files>\n" + "\n".join(entries) + "\n  </files>\n</package>")
        (stage / "Korvane.nuspec").write_text(manifest)
        args.out.mkdir(parents=True, exist_ok=True)
        # nuget keeps a cache and settings under HOME: a home of the
        # package's own, so that packing leaves nothing behind.
        env = dict(os.environ, HOME=str(stage / "home"))
        (stage / "out").mkdir()
        done = subprocess.run(["nuget", "pack", str(stage / "Korvane.nuspec"), "-BasePath", str(stage),
                               "-OutputDirectory", str(stage / "out"), "-NoPackageAnalysis", "-NonInteractive"],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            print(done.stdout, file=sys.stderr)
            return done.returncode
        packed = next((stage / "out").glob("*.nupkg"))
        target = args.out / packed.name
        add_metadata(packed, target)
    print(target)
    return 0


def add_metadata(source: pathlib.Path, target: pathlib.Path) -> None:
    """Copies the package, its manifest with the licence expression and the repository."""
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
        for item in old.infolist():
            data = old.read(item.filename)
            if item.filename.endswith(".nuspec"):
                text = data.decode("utf-8")
                text = re.sub(r"(\s*)</metadata>",
                              r'\1  <license type="expression">MIT</license>\1  <repository type="git" url="%s" />\1</metadata>'
                              % REPOSITORY, text, count=1)
                data = text.encode("utf-8")
            new.writestr(item, data)


if __name__ == "__main__":
    sys.exit(main())
