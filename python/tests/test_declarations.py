# SPDX-License-Identifier: MIT
"""The ctypes declarations and the generated tables against the C header,
and how the library is found."""
import ctypes
import os
import pathlib
import re
import subprocess
import sys

import pytest

import korvane
from korvane import _library, _tables, errors

SOURCE = pathlib.Path(__file__).resolve().parents[2]
HEADER = (SOURCE / "include" / "korvane.h").read_text()

# C parameter types as the header spells them, and the ctypes type each
# must be declared with.
C_TYPES = {
    "int32_t": ctypes.c_int32,
    "uint32_t": ctypes.c_uint32,
    "int32_t*": ctypes.POINTER(ctypes.c_int32),
    "constint32_t*": ctypes.POINTER(ctypes.c_int32),
    "uint8_t*": ctypes.POINTER(ctypes.c_uint8),
    "constuint8_t*": ctypes.POINTER(ctypes.c_uint8),
    "void*": ctypes.c_void_p,
    "PrinterSession*": ctypes.c_void_p,
    "constPrinterSession*": ctypes.c_void_p,
    "KorvaneSocket*": ctypes.POINTER(ctypes.c_size_t),
    "int64_t*": ctypes.POINTER(ctypes.c_int64),
    "PrinterSession**": ctypes.POINTER(ctypes.c_void_p),
    "PrinterInfo*": ctypes.POINTER(_library.PrinterInfoStruct),
    "PrinterList**": ctypes.POINTER(ctypes.POINTER(_library.PrinterListStruct)),
    "InfoRequestList*": ctypes.POINTER(_library.InfoRequestListStruct),
    "SettingValueList*": ctypes.POINTER(_library.SettingValueListStruct),
    "constUtf16Unit*": ctypes.POINTER(ctypes.c_uint16),
}


def header_prototypes():
    """{name: (result type, [parameter types])} of every export."""
    found = {}
    pattern = re.compile(r"KORVANE_API\s+(\w+)\s+KORVANE_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", re.S)
    for result, name, params in pattern.findall(HEADER):
        types = []
        for param in params.split(","):
            words = param.replace("*", " * ").split()
            # Everything but the parameter's name, without spaces.
            types.append("".join(words[:-1]))
        found[name] = (result, types)
    return found


def test_every_export_is_declared_with_the_headers_types():
    prototypes = header_prototypes()
    # The first 42, and the event-loop calls added after them.
    assert len(prototypes) == 50
    assert len([name for name in prototypes if name.startswith("PL_")]) == 8
    assert set(prototypes) == set(_library.DECLARATIONS)
    for name, (result, params) in prototypes.items():
        assert result == "int32_t", name
        expected = tuple(C_TYPES[p] for p in params)
        assert _library.DECLARATIONS[name] == expected, name


def test_the_loaded_library_has_the_declarations(lib):
    for name, argtypes in _library.DECLARATIONS.items():
        function = getattr(lib, name)
        assert function.argtypes == argtypes and function.restype is ctypes.c_int32, name
    # The structures are the sizes the header gives.
    assert ctypes.sizeof(_library.PrinterInfoStruct) == 104
    assert ctypes.sizeof(_library.PrinterListStruct) == 8
    assert ctypes.sizeof(_library.InfoRequestListStruct) == 512


def test_the_exports_are_those_of_the_version_script():
    script = (SOURCE / "lib" / "exports" / "korvane.map").read_text()
    names = set(re.findall(r"^\s*([A-Za-z_0-9]+);", script.split("global:", 1)[1].split("local:", 1)[0], re.M))
    assert names == set(_library.DECLARATIONS)


def test_generated_tables_are_current():
    done = subprocess.run([sys.executable, str(SOURCE / "scripts" / "generate_tables.py"), "--check"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def test_every_define_of_the_header_is_in_the_tables():
    defines = [m.group(1) for m in re.finditer(r"^#define\s+([A-Z][A-Z0-9_]*)\s+\S", HEADER, re.M)
               if not m.group(1).startswith("KORVANE_") and "(" not in m.group(0).split()[1]]
    assert defines and set(defines) == set(_tables.CONSTANTS)
    # A few values read by the C compiler's rules, not the generator's.
    assert _tables.CONSTANTS["RC_BAD_PARAMETER"] == -0x09000001
    assert _tables.CONSTANTS["XRC_BAD_DATA"] & 0xFFFFFFFF == 0xFBEFFFDF
    assert _tables.CONSTANTS["PRINT_JOB_SEQUENCE"] == 0x99999999


def test_every_failure_code_names_an_exception():
    for code, name, _ in _tables.SESSION_RESULTS + _tables.LIST_RESULTS + _tables.EXTENDED_RESULTS:
        if code < 0:
            assert name in errors.EXCEPTIONS, name
    for marker in _tables.EXTENDED_MARKERS:
        assert marker in errors.EXCEPTIONS


def test_one_version_for_the_package_and_the_project():
    cmake = (SOURCE / "CMakeLists.txt").read_text()
    assert re.search(r"project\(korvane VERSION ([0-9.]+)", cmake).group(1) == korvane.__version__


@pytest.mark.parametrize("how", ["argument", "environment"])
def test_the_library_is_found_by_path(how, tmp_path):
    path = os.environ["KORVANE_LIBRARY"]
    code = ("import korvane; l = korvane.load_library(%r); print(l.path)" % path if how == "argument"
            else "import korvane; print(korvane.load_library().path)")
    env = dict(os.environ, PYTHONPATH=str(SOURCE / "python"))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == path


def test_a_missing_library_says_where_it_looked(monkeypatch):
    # A name that no system has, so that the outcome does not depend on
    # whether this machine has the library installed.
    monkeypatch.setattr(_library, "_system_names", lambda: ["libkorvane-absent.so.0"])
    monkeypatch.delenv("KORVANE_LIBRARY")
    with pytest.raises(OSError) as raised:
        _library.Library()
    assert "KORVANE_LIBRARY" in str(raised.value) and "libkorvane-absent.so.0" in str(raised.value)


def test_the_system_loader_finds_the_library(tmp_path):
    # LD_LIBRARY_PATH stands for the system's library directories.
    env = {k: v for k, v in os.environ.items() if k != "KORVANE_LIBRARY"}
    env.update(PYTHONPATH=str(SOURCE / "python"),
               LD_LIBRARY_PATH=str(pathlib.Path(os.environ["KORVANE_LIBRARY"]).parent))
    done = subprocess.run([sys.executable, "-c", "import korvane; print(korvane.load_library().path)"],
                          capture_output=True, text=True, env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "libkorvane.so.0"


@pytest.mark.parametrize("pointer_size,loader", [(4, "WinDLL"), (8, "CDLL")])
def test_windows_takes_the_standard_calling_convention_on_32_bit(monkeypatch, pointer_size, loader):
    loaded = []

    class Recorder:
        def __init__(self, name):
            loaded.append(name)

        def __getattr__(self, name):
            return type("F", (), {})()

    monkeypatch.setattr(_library.sys, "platform", "win32")
    monkeypatch.setattr(_library.struct, "calcsize", lambda fmt: pointer_size)
    monkeypatch.setattr(_library.ctypes, loader, Recorder, raising=False)
    monkeypatch.delenv("KORVANE_LIBRARY", raising=False)
    _library.Library()
    assert loaded == ["KORVANE.dll"]


def test_the_package_type_checks_for_python_3_9(tmp_path):
    # The type hints are part of what the package ships (py.typed).
    pytest.importorskip("mypy", reason="mypy (python3-mypy) is not installed")
    done = subprocess.run([sys.executable, "-m", "mypy", "--python-version", "3.9", "--strict",
                           "--cache-dir", str(tmp_path), str(SOURCE / "python" / "korvane")],
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stdout + done.stderr
