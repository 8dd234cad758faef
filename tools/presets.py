#!/usr/bin/env python3
"""What CMakePresets.json says about the presets, for the test command and
the release, so that the list of presets lives in that file alone.

  tools/presets.py tests   the workflow presets that have a test step, in the
                           file's order: what tools/test-all.sh runs
  tools/presets.py dist    "PRESET FILE" for each file that a configure
                           preset's build gives dist/ (vendor cdrwflash.dist:
                           a file name or a list of them)
  tools/presets.py lanes   the tested presets in two lines, each run in its
                           order while the other line runs beside it: the
                           builds that give dist/ a file, then the release
                           (CDRW_RELEASE), which takes those files; and the
                           others
"""
import json
import os
import sys

PRESETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakePresets.json")


def tested(presets):
    return [workflow["name"] for workflow in presets["workflowPresets"]
            if any(step["type"] == "test" for step in workflow["steps"])]


def dist_files(configure):
    files = configure.get("vendor", {}).get("cdrwflash", {}).get("dist", [])
    return [files] if isinstance(files, str) else files


def cache_variable(configures, name, variable):
    """A configure preset's cache variable, its own or the first it inherits."""
    configure = configures[name]
    if variable in configure.get("cacheVariables", {}):
        return configure["cacheVariables"][variable]
    parents = configure.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        value = cache_variable(configures, parent, variable)
        if value is not None:
            return value
    return None


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("tests", "dist", "lanes"):
        sys.exit(__doc__)
    with open(PRESETS) as f:
        presets = json.load(f)
    configures = {configure["name"]: configure for configure in presets["configurePresets"]}
    if sys.argv[1] == "tests":
        print("\n".join(tested(presets)))
    elif sys.argv[1] == "dist":
        for configure in presets["configurePresets"]:
            for name in dist_files(configure):
                print(configure["name"], name)
    else:
        giving = [name for name in tested(presets) if dist_files(configures[name])]
        release = [name for name in tested(presets)
                   if cache_variable(configures, name, "CDRW_RELEASE") == "ON"]
        others = [name for name in tested(presets) if name not in giving + release]
        print(" ".join(giving + release))
        print(" ".join(others))


if __name__ == "__main__":
    main()
