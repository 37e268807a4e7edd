# SPDX-License-Identifier: MIT
"""Both ways of installing the package: `cmake --install` puts it where the
system's python3 finds it, and `pip install ./python` builds it offline."""
import os
import re
import pathlib
import shutil
import subprocess
import sys
import tarfile
import zipfile

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", SOURCE / "build"))
SYSTEM_PYTHON = "/usr/bin/python3"

USE = ("import korvane, sys\n"
       "with korvane.connect(sys.argv[1]) as s:\n"
       "    print(korvane.__file__, s.test_unit_ready().wait().kind.name)\n")


def cache_value(name):
    for line in (BUILD / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return None


@pytest.mark.parametrize("prefix", ["/usr/local", "/usr"])
def test_cmake_install_puts_the_package_where_python3_finds_it(prefix, tmp_path, printer):
    if not os.path.exists(SYSTEM_PYTHON):
        pytest.skip(f"no {SYSTEM_PYTHON}")
    env = dict(os.environ, DESTDIR=str(tmp_path))
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", prefix], check=True, env=env,
                   capture_output=True, timeout=120)
    relative = cache_value("KORVANE_PYTHON_INSTALL_DIR")
    installed = pathlib.Path(prefix, relative)
    package = pathlib.Path(str(tmp_path) + str(installed), "korvane")
    assert (package / "__init__.py").is_file() and (package / "py.typed").is_file()
    assert not (package / "__pycache__").exists()
    # The interpreter searches that directory once it exists.
    search = subprocess.run([SYSTEM_PYTHON, "-c", "import site; print('\\n'.join(site.getsitepackages()))"],
                            capture_output=True, text=True, check=True).stdout.split()
    assert str(installed) in search, (installed, search)
    libraries = list(pathlib.Path(str(tmp_path) + prefix).rglob("libkorvane.so.0"))
    run_env = {k: v for k, v in os.environ.items() if k != "KORVANE_LIBRARY"}
    run_env.update(PYTHONPATH=str(package.parent), LD_LIBRARY_PATH=str(libraries[0].parent))
    done = subprocess.run([SYSTEM_PYTHON, "-c", USE, printer.address], capture_output=True, text=True, env=run_env,
                          cwd=tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(package / "__init__.py"), "UNIT_READY"]
    # The distribution's metadata is installed beside it.
    done = subprocess.run([SYSTEM_PYTHON, "-c", "import importlib.metadata as m; print(m.version('korvane'))"],
                          capture_output=True, text=True, env=run_env, cwd=tmp_path, timeout=60)
    assert done.stdout.strip() == project_version(), done.stderr
    dist_info = package.parent / f"korvane-{project_version()}.dist-info"
    assert (dist_info / "LICENSE").read_text() == (SOURCE / "LICENSE").read_text()
    assert "License-File: LICENSE" in (dist_info / "METADATA").read_text()


def project_version():
    cmake = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"^project\(korvane VERSION ([0-9.]+)", cmake, re.M).group(1)


def offline(command):
    """The command without a network: in a network namespace of its own
    where this process may make one, else with pip told to use no index."""
    if os.geteuid() == 0 and shutil.which("unshare"):
        return ["unshare", "--net", *command], {}
    return command, {"PIP_NO_INDEX": "1"}


def test_pip_install_works_offline_from_the_source_tree(tmp_path, printer):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, capture_output=True, timeout=120)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PIP_", "PYTHON"))}
    env["PATH"] = f"{venv / 'bin'}:{env.get('PATH', '')}"
    command, extra = offline(["sh", "-c", "pip install ./python"])
    done = subprocess.run(command, cwd=SOURCE, env={**env, **extra}, capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stdout + done.stderr
    site = next(venv.glob("lib/python3*/site-packages"))
    assert (site / "korvane" / "py.typed").is_file()
    assert (site / "korvane-0.1.0.dist-info" / "METADATA").read_text().startswith("Metadata-Version: 2.1")
    done = subprocess.run([str(venv / "bin" / "python"), "-c", USE, printer.address], capture_output=True, text=True,
                          env=env, cwd=tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(site / "korvane" / "__init__.py"), "UNIT_READY"]
    # An editable install points at the source tree instead.
    command, extra = offline(["sh", "-c", "pip install -e ./python"])
    done = subprocess.run(command, cwd=SOURCE, env={**env, **extra}, capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stdout + done.stderr
    done = subprocess.run([str(venv / "bin" / "python"), "-c", "import korvane; print(korvane.__file__)"],
                          capture_output=True, text=True, env=env, cwd=tmp_path, timeout=60)
    assert done.stdout.strip() == str(SOURCE / "python" / "korvane" / "__init__.py"), done.stderr


def test_a_platform_wheel_carries_the_library_and_works_where_the_system_has_none(tmp_path, printer):
    # Built with pip and the backend, offline, the wheel has the library in it.
    library = BUILD / "libkorvane.so.0"
    wheels = tmp_path / "wheels"
    command, extra = offline([sys.executable, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation",
                              "-w", str(wheels), "--config-settings", f"library={library}", "./python"])
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PIP_", "PYTHON", "KORVANE_", "LD_"))}
    done = subprocess.run(command, cwd=SOURCE, env={**env, **extra}, capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stdout + done.stderr
    [wheel] = wheels.glob("korvane-*.whl")
    assert re.search(r"-py3-none-linux_\w+\.whl$", wheel.name), wheel.name  # a platform wheel
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        assert archive.read("korvane/_lib/libkorvane.so.0") == library.resolve().read_bytes()
        dist_info = f"korvane-{project_version()}.dist-info"
        assert archive.read(f"{dist_info}/LICENSE") == (SOURCE / "LICENSE").read_bytes()
        assert "Root-Is-Purelib: false" in archive.read(f"{dist_info}/WHEEL").decode()
    assert "korvane/session.py" in names
    # Installed in a venv of a machine without the library: it is found.
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, capture_output=True, timeout=120)
    env["PATH"] = f"{venv / 'bin'}:{env.get('PATH', '')}"
    command, extra = offline(["pip", "install", str(wheel)])
    done = subprocess.run(command, env={**env, **extra}, capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stdout + done.stderr
    which = USE + "print(korvane.load_library().path)\n"
    done = subprocess.run([str(venv / "bin" / "python"), "-c", which, printer.address], capture_output=True,
                          text=True, env=env, cwd=tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    site = next(venv.glob("lib/python3*/site-packages"))
    assert done.stdout.split()[1:] == ["UNIT_READY", str(site / "korvane" / "_lib" / "libkorvane.so.0")]
    # Where the system's loader finds a library of its own, that one wins.
    done = subprocess.run([str(venv / "bin" / "python"), "-c", which, printer.address], capture_output=True,
                          text=True, env={**env, "LD_LIBRARY_PATH": str(BUILD)}, cwd=tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[1:] == ["UNIT_READY", "libkorvane.so.0"]


def test_the_backend_builds_a_wheel_and_a_source_archive(tmp_path):
    sys.path.insert(0, str(SOURCE / "python" / "build_backend"))
    try:
        import korvane_build
    finally:
        sys.path.pop(0)
    assert korvane_build.get_requires_for_build_wheel() == []
    wheel = tmp_path / korvane_build.build_wheel(str(tmp_path))
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        record = archive.read("korvane-0.1.0.dist-info/RECORD").decode()
    sources = {p.relative_to(SOURCE / "python").as_posix() for p in (SOURCE / "python" / "korvane").glob("*")
               if p.suffix in (".py", ".typed")}
    assert sources <= names and "korvane/py.typed" in names
    assert not any(name.startswith("korvane/_lib/") for name in names) and wheel.name.endswith("-py3-none-any.whl")
    assert "korvane-0.1.0.dist-info/LICENSE" in names
    assert all(name in record for name in names)
    sdist = tmp_path / korvane_build.build_sdist(str(tmp_path))
    with tarfile.open(sdist) as archive:
        members = set(archive.getnames())
    assert {"korvane-0.1.0/pyproject.toml", "korvane-0.1.0/build_backend/korvane_build.py",
            "korvane-0.1.0/korvane/session.py", "korvane-0.1.0/korvane/_version.py", "korvane-0.1.0/PKG-INFO",
            "korvane-0.1.0/LICENSE"} <= members


def backend():
    sys.path.insert(0, str(SOURCE / "python" / "build_backend"))
    try:
        import korvane_build
    finally:
        sys.path.pop(0)
    return korvane_build


def test_the_metadata_is_complete_from_any_supported_python(monkeypatch):
    # Before Python 3.11 the backend reads pyproject.toml itself: both
    # readers must give the same fields, and the metadata all of them.
    korvane_build = backend()
    pytest.importorskip("tomllib", reason="this Python has no tomllib to compare with")
    assert korvane_build._project_fallback() == korvane_build._project()
    import builtins

    real_import = builtins.__import__

    def without_tomllib(name, *args, **kwargs):
        if name == "tomllib":
            raise ImportError("as before Python 3.11")
        return real_import(name, *args, **kwargs)

    with_reader = korvane_build._metadata()
    monkeypatch.setattr(builtins, "__import__", without_tomllib)
    assert korvane_build._metadata() == with_reader
    headers = with_reader.split("\n\n", 1)[0].splitlines()
    for wanted in ("License: MIT", "Classifier: License :: OSI Approved :: MIT License", "Classifier: Typing :: Typed",
                   "Requires-Python: >=3.9"):
        assert wanted in headers, headers
    assert any(h.startswith("Author-email: ") and "placeholder" in h for h in headers), headers
    assert len([h for h in headers if h.startswith("Project-URL: ")]) >= 2, headers


def test_the_version_is_the_projects_in_the_tree_and_in_what_is_built(tmp_path):
    import korvane

    cmake = (SOURCE / "CMakeLists.txt").read_text()
    version = re.search(r"^project\(korvane VERSION ([0-9.]+)", cmake, re.M).group(1)
    assert korvane.__version__ == version
    # A tree whose CMakeLists.txt says another version: the package run
    # from it says that one too.
    tree = tmp_path / "tree"
    shutil.copytree(SOURCE / "python" / "korvane", tree / "python" / "korvane",
                    ignore=shutil.ignore_patterns("__pycache__", "_version.py"))
    (tree / "CMakeLists.txt").write_text("project(korvane VERSION 9.8.7 LANGUAGES C CXX)\n")
    done = subprocess.run([sys.executable, "-c", "import korvane.version as v; print(v.__version__)"],
                          cwd=tree / "python", capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "9.8.7", done.stderr
    # The wheel carries the version in a module of its own.
    wheel = tmp_path / backend().build_wheel(str(tmp_path))
    with zipfile.ZipFile(wheel) as archive:
        assert f'__version__ = "{version}"' in archive.read("korvane/_version.py").decode()
    assert (BUILD / "python" / "_version.py").read_text().count(f'"{version}"') == 1
