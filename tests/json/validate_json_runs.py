#!/usr/bin/env python3
"""Validates every --json run the tests recorded against docs/json.schema.json.

    validate_json_runs.py SCHEMA DIR

DIR holds one file per run of tavro-update-cli with --json, written by the
tests' run helpers (tests/support/JsonRuns.h): the arguments, the exit code
and the standard output. Every line must be one JSON object that the schema
accepts, values included: every listed value is an enum there; a run that
failed ends with one error line carrying its exit code, and only it. Exits 0 when
all hold, 1 with every problem listed, and 77 (skipped) when the validator is
missing.
"""

import json
import os
import sys

try:
    import jsonschema
except ImportError:
    print("skipped: python3-jsonschema is not installed (scripts/deps.sh installs it)")
    sys.exit(77)


WRONG_LINES = [
    '{"type":"outcome","result":"not known"}',
    '{"type":"outcome","result":"failed","part":1}',
    '{"type":"error","code":5,"key":"usage","message":"x"}',
    '{"type":"device","path":"p","vendorId":"1209","productId":"7a70","serial":"","product":"",'
    '"open":"ok","select":"--path p"}',
    '{"type":"progress","serial":"","part":1,"parts":1,"family":"B1","bytesDone":0,"bytesTotal":1,'
    '"overallPercent":0,"leftMs":null}',
    '{"type":"package","path":"p","model":"m","version":"v","parts":1,"extra":0}',
    '{"type":"nothing"}',
    '{"type":"outcome","result":"succeeded","serial":"S","ms":1}',
]


def reject_constant(name):
    raise ValueError(f"{name} is not JSON")


def ending_problems(command, exit_code, output):
    """Every failure ends with an error object carrying its exit code; a run
    that succeeded prints none."""
    errors = [i for i, line in enumerate(output) if line.startswith('{"type":"error"')]
    if exit_code == 0:
        return [f"{command}\n  an error line in a run that succeeded"] if errors else []
    if not output or errors != [len(output) - 1]:
        return [f"{command}\n  a failure must end with one error line, and only there"]
    try:
        code = json.loads(output[-1]).get("code")
    except ValueError:
        return []  # the line itself is reported below
    if code != exit_code:
        return [f"{command}\n  the error line's code {code} is not the exit code"]
    return []


def main():
    schema_path, directory = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as file:
        schema = json.load(file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    # The schema still holds the values down: lines one wrong value away from
    # real ones must fail.
    for wrong in WRONG_LINES:
        if validator.is_valid(json.loads(wrong)):
            problems_in_schema = f"the schema accepts {wrong}"
            print(problems_in_schema)
            return 1

    names = sorted(os.listdir(directory)) if os.path.isdir(directory) else []
    problems, lines = [], 0
    for name in names:
        with open(os.path.join(directory, name), encoding="utf-8") as file:
            run = json.load(file)
        command = f"{' '.join(run['args'])} (exit {run['exit']})"
        output = run["out"].split("\n")
        if output and output[-1] == "":
            output.pop()
        problems += ending_problems(command, run["exit"], output)
        for line in output:
            lines += 1
            try:
                value = json.loads(line, parse_constant=reject_constant)
            except ValueError as error:
                problems.append(f"{command}\n  {line}\n  not JSON: {error}")
                continue
            for error in validator.iter_errors(value):
                where = "/".join(str(step) for step in error.absolute_path) or "the line"
                problems.append(f"{command}\n  {line}\n  {where}: {error.message}")
    for problem in problems:
        print(problem)
    print(f"{len(names)} runs, {lines} lines, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
