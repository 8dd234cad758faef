#!/usr/bin/env python3
"""What CMakePresets.json says about the presets, for the test command and
the release, so that the list of presets lives in that file alone.

  tools/presets.py tests   the workflow presets that have a test step, in the
                           file's order: what tools/test-all.sh runs
  tools/presets.py dist    "PRESET FILE" for each file that a configure
                           preset's build gives dist/ (vendor cdrwflash.dist:
                           a file name or a list of them)
"""
import json
import os
import sys

PRESETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakePresets.json")


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("tests", "dist"):
        sys.exit(__doc__)
    with open(PRESETS) as f:
        presets = json.load(f)
    if sys.argv[1] == "tests":
        for workflow in presets["workflowPresets"]:
            if any(step["type"] == "test" for step in workflow["steps"]):
                print(workflow["name"])
    else:
        for configure in presets["configurePresets"]:
            files = configure.get("vendor", {}).get("cdrwflash", {}).get("dist", [])
            for name in [files] if isinstance(files, str) else files:
                print(configure["name"], name)


if __name__ == "__main__":
    main()
