#!/usr/bin/env python3
"""Opens Tandrel.ts3_plugin as the client would and checks what it installs: package.ini, the one
plugin library (with the HTTP library compiled in, so nothing to bundle beside it and no library
search path of its own) and the menu icons, nothing else."""
import configparser
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

LIBRARY = "plugins/tandrel_linux_amd64.so"
ICONS = {"plugins/tandrel/vel_16x16.png", "plugins/tandrel/walkie_talkie_16.png"}
EXPECTED = {"package.ini", LIBRARY} | ICONS

package = Path(sys.argv[1])
problems = []
with zipfile.ZipFile(package) as z:
    names = set(z.namelist())
    files = {name for name in names if not name.endswith("/")}
    for name in sorted(EXPECTED - files):
        problems.append(f"missing {name}")
    for name in sorted(files - EXPECTED):
        problems.append(f"unexpected {name} in the package")
    for name in names:
        if name.startswith("/") or ".." in Path(name).parts:
            problems.append(f"unsafe path in the package: {name}")

    ini = configparser.ConfigParser()
    ini.read_string("[package]\n" + z.read("package.ini").decode("utf-8"))
    section = ini["package"]
    for key, value in {"Name": "Tandrel", "Type": "Plugin", "Version": "1.1.1", "Platforms": "linux_amd64"}.items():
        if section.get(key) != value:
            problems.append(f"package.ini {key} is {section.get(key)!r}, expected {value!r}")
    for key in ("Author", "Description"):
        if not section.get(key):
            problems.append(f"package.ini has no {key}")

    for icon in sorted(ICONS & files):
        if not z.read(icon).startswith(b"\x89PNG\r\n\x1a\n"):
            problems.append(f"{icon} is not a PNG image")

    if LIBRARY in files:
        with tempfile.TemporaryDirectory() as tmp:
            lib = Path(z.extract(LIBRARY, tmp))
            dump = subprocess.run(["objdump", "-p", str(lib)], capture_output=True, text=True, check=True).stdout
            for line in dump.splitlines():
                parts = line.split()
                if len(parts) == 2 and parts[0] == "NEEDED" and "httplib" in parts[1]:
                    problems.append(f"the library needs {parts[1]}, which the package does not ship")
                if len(parts) == 2 and parts[0] in ("RUNPATH", "RPATH"):
                    problems.append(f"the library carries {parts[0]} {parts[1]}")

if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"{package.name}: {len(files)} files, the expected content and nothing else")
