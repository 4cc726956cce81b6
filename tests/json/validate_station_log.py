#!/usr/bin/env python3
"""Validates every line of the station logs the tests kept against
docs/station-log.schema.json.

    validate_station_log.py SCHEMA DIR

DIR holds the --log files of the station's end-to-end tests. Every line must
be one whole JSON object that the schema accepts. Exits 0 when all hold, 1
with every problem listed, and 77 (skipped) when the validator is missing or
no test kept a log (as when only some tests ran).
"""

import json
import os
import sys

try:
    import jsonschema
except ImportError:
    print("skipped: python3-jsonschema is not installed (scripts/deps.sh installs it)")
    sys.exit(77)

GOOD = {"started": "2026-12-16T17:04:05.123Z", "ended": "2026-12-16T17:04:15.523Z", "port": "1-2.3",
        "serial": "S", "package": {"path": "p", "sha256": "a" * 64, "model": "m", "version": "v"},
        "result": "succeeded", "program": "tavro-update-cli 1.0.0"}
# One value away from a good line, each must fail.
WRONG = [
    {**GOOD, "result": "failed"},  # a failure without its message
    {**GOOD, "message": "x"},      # a success with one
    {**GOOD, "started": "2026-12-16 17:04:05"},
    {**GOOD, "package": {**GOOD["package"], "sha256": "A" * 64}},
    {**GOOD, "extra": 1},
]


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        schema = json.load(file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    if not validator.is_valid(GOOD):
        print("the schema refuses a good line")
        return 1
    for wrong in WRONG:
        if validator.is_valid(wrong):
            print(f"the schema accepts {json.dumps(wrong)}")
            return 1

    directory = sys.argv[2]
    names = sorted(os.listdir(directory)) if os.path.isdir(directory) else []
    problems, lines = [], 0
    for name in names:
        with open(os.path.join(directory, name), encoding="utf-8") as file:
            for number, line in enumerate(file, 1):
                lines += 1
                where = f"{name}:{number}"
                if not line.endswith("\n"):
                    problems.append(f"{where}: the line is not whole")
                    continue
                try:
                    record = json.loads(line)
                except ValueError as error:
                    problems.append(f"{where}: {error}")
                    continue
                for error in validator.iter_errors(record):
                    problems.append(f"{where}: {error.message}")
    for problem in problems:
        print(problem)
    if lines == 0:
        print(f"skipped: no station log lines in {directory}; the station's end-to-end tests keep them there")
        return 77
    print(f"{lines} lines of {len(names)} logs checked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
