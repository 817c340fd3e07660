#!/usr/bin/env python3
"""Checks that every #include "..." of the project's code stays within its layer or the ones below.

The layers, from the bottom up (docs/architecture.md): a file may include its own layer's headers and
those of the layers it lists. Tests and benchmarks may include anything. Prints every include that
reaches up and exits 1 if there is one.
Usage: check-layers.py [repository root]
"""
import pathlib
import re
import sys

CHAIN_FILES = re.compile(r"^radio/(radiofx_[^/]*|dsp_volume\.[^/]*|radio_set_source\.h)$")
# What a program beside the plugin must know of its game API: declarations only, including nothing.
GAME_API_FILES = {"gamecontrol/game_api.h"}

# layer -> the layers it may include (besides its own)
ALLOWED = {
    "sdk": set(),
    "dsp": set(),
    "ts": {"sdk"},
    "radio chain": {"sdk", "dsp"},
    "radio": {"sdk", "dsp", "ts", "radio chain"},
    "radio/settings": {"sdk", "ts", "radio chain", "radio"},
    "game api": set(),
    "gamecontrol": {"sdk", "ts", "radio chain", "game api"},
    "plugin": {"sdk", "dsp", "ts", "radio chain", "radio", "radio/settings", "gamecontrol"},
    "host": {"sdk"},
    "tools": {"sdk", "dsp", "radio chain", "host"},
    # The developer executables (tandrel-host, tandrel-render) put the simulator and the tools together.
    "apps": {"sdk", "dsp", "radio chain", "host", "tools", "game api"},
}
APPS = re.compile(r"^(host|tools)/(main|render_main)\.cpp$")


def layer_of(rel: str):
    if APPS.match(rel):
        return "apps"
    if CHAIN_FILES.match(rel):
        return "radio chain"
    if rel in GAME_API_FILES:
        return "game api"
    if rel.startswith("radio/settings/"):
        return "radio/settings"
    top = rel.split("/", 1)[0]
    return top if top in ALLOWED else None


def resolve(root: pathlib.Path, source: pathlib.Path, included: str):
    for base in (root, source.parent):
        candidate = (base / included).resolve()
        if candidate.is_file() and root in candidate.parents:
            return candidate.relative_to(root).as_posix()
    return None  # not ours (a system or third-party header)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp", ".inl") or not source.is_file():
            continue
        rel = source.relative_to(root).as_posix()
        if rel.split("/", 1)[0].startswith("build"):
            continue
        layer = layer_of(rel)
        if layer is None:
            continue
        for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
            match = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not match:
                continue
            target = resolve(root, source, match.group(1))
            if target is None:
                continue
            target_layer = layer_of(target)
            if target_layer is None or target_layer == layer or target_layer in ALLOWED[layer]:
                continue
            problems.append(f"{rel}:{number}: {layer} includes {target} ({target_layer})")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) reach a higher layer", file=sys.stderr)
        return 1
    print("every include stays within its layer or below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
