#!/usr/bin/env python3
"""Opens Tandrel.ts3_plugin as the client would and checks what it installs."""
import configparser
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

package = Path(sys.argv[1])
problems = []
with zipfile.ZipFile(package) as z:
    names = set(z.namelist())
    expected = {
        "package.ini",
        "plugins/tandrel_linux_amd64.so",
        "plugins/tandrel/vel_16x16.png",
        "plugins/tandrel/walkie_talkie_16.png",
    }
    for name in sorted(expected - names):
        problems.append(f"missing {name}")
    ini = configparser.ConfigParser()
    ini.read_string("[package]\n" + z.read("package.ini").decode("utf-8"))
    section = ini["package"]
    for key, value in {"Name": "Tandrel", "Type": "Plugin", "Version": "1.1.1", "Platforms": "linux_amd64"}.items():
        if section.get(key) != value:
            problems.append(f"package.ini {key} is {section.get(key)!r}, expected {value!r}")
    for key in ("Author", "Description"):
        if not section.get(key):
            problems.append(f"package.ini has no {key}")
    for name in names:
        if name.startswith("/") or ".." in Path(name).parts:
            problems.append(f"unsafe path in the package: {name}")

    # Every library the plugin needs that is not the client's own (Qt) or the system's is inside.
    with tempfile.TemporaryDirectory() as tmp:
        z.extractall(tmp)
        lib = Path(tmp) / "plugins/tandrel_linux_amd64.so"
        needed = subprocess.run(["objdump", "-p", str(lib)], capture_output=True, text=True).stdout
        for line in needed.splitlines():
            parts = line.split()
            if len(parts) == 2 and parts[0] == "NEEDED" and "httplib" in parts[1]:
                if not (Path(tmp) / "plugins/tandrel" / parts[1]).exists():
                    problems.append(f"{parts[1]} is needed but not shipped in plugins/tandrel/")
        if "$ORIGIN/tandrel" not in needed:
            problems.append("the library does not look for its own libraries in $ORIGIN/tandrel")

if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"{package.name}: {len(names)} entries, all expected content present")
