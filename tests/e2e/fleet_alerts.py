"""The README's alert rules against the series that kd714 fleet status wrote, for promtool test rules.

    fleet_alerts.py rules README.md RULES.yml
        the rule file that the README gives (the block after "# kd714-alerts.yml"), as it stands there
    fleet_alerts.py tests RULES.yml FLEET.prom BAD.prom TESTS.yml
        promtool's unit tests of those rules: FLEET.prom is what a run wrote of a fleet with a unit that
        holds its map (studio-a), one that drifted (studio-b), one never read (never), one whose map file
        does not read (ghost) and one in maintenance (edit-3); BAD.prom what a run wrote whose inventory
        did not read

A metrics file is a fleet's state between two runs. Where the runs go on every five minutes, each run's
times are those of the file plus five minutes; where they stop, the file and its times stay as they
are. The times are moved to promtool's clock, which starts at 0, with the run's start at 0.
"""

import re
import sys

SAMPLE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*(?:\{.*\})?) (\S+)$")
STEP_S = 300  # a run every five minutes
STEPS = 30  # two and a half hours of them


def rules(readme, out):
    lines = open(readme, encoding="utf-8").read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip().startswith("# kd714-alerts.yml"))
    block = []
    for line in lines[start + 1 :]:
        if line.strip() and not line.startswith("    "):
            break
        block.append(line[4:])
    open(out, "w", encoding="utf-8").write("\n".join(block).strip("\n") + "\n")


def samples(path):
    found = []
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        m = SAMPLE.match(line)
        assert m, "not a sample line: " + line
        found.append((m.group(1), float(m.group(2))))
    return found


def input_series(path, runs_go_on):
    """The file's samples as promtool's input series, on its clock."""
    found = samples(path)
    start = dict(found)["kd714_fleet_run_timestamp_seconds"]
    series = []
    for name, value in found:
        if name.split("{")[0].endswith("_timestamp_seconds") and value > 0:
            value -= start
            step = STEP_S if runs_go_on else 0
            values = "%.3f+%dx%d" % (value, step, STEPS)
        else:
            values = "%gx%d" % (value, STEPS)
        series.append({"series": name, "values": values})
    return series


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def summaries(rules_file):
    """Each rule's summary as the rule file gives it: {alert: "{{ $labels.unit }} ..."}."""
    found, name = {}, None
    for line in open(rules_file, encoding="utf-8"):
        m = re.match(r"\s*- alert: (\S+)", line)
        if m:
            name = m.group(1)
        m = re.match(r'\s*annotations: \{summary: "(.*)"\}', line)
        if m:
            found[name] = m.group(1)
    return found


SEVERITY = {"KD714UnitDrifted": "critical", "KD714FleetInventoryBad": "critical"}


def alert(name, at, units):
    """The alerts of rule name at a time: one for each unit given, or one for the run (unit None)."""
    expected = []
    for unit in units:
        labels = {"severity": SEVERITY.get(name, "warning")}
        if unit is not None:
            labels["unit"] = unit
        expected.append(labels)
    return {"eval_time": at, "alertname": name, "exp_alerts": expected}


def tests(rules_file, fleet, bad, out):
    summary = summaries(rules_file)
    cases = [
        # The runs go on: a drifted unit, a unit not compared, and after an hour the unit never read.
        (
            input_series(fleet, True),
            [
                alert("KD714UnitDrifted", "10m", ["studio-b"]),
                alert("KD714UnitNotCompared", "10m", ["ghost"]),
                alert("KD714UnitSilent", "50m", []),
                alert("KD714UnitSilent", "70m", ["never"]),
                alert("KD714FleetRunStale", "70m", []),
                alert("KD714FleetInventoryBad", "70m", []),
            ],
        ),
        # The runs stop (the timer, the program, the metrics' folder): the file stays as the last run
        # left it, and its age tells.
        (
            input_series(fleet, False),
            [
                alert("KD714FleetRunStale", "10m", []),
                alert("KD714FleetRunStale", "20m", [None]),
                alert("KD714UnitSilent", "70m", ["studio-a", "studio-b", "never", "ghost"]),
            ],
        ),
        # The inventory does not read, run after run.
        (
            input_series(bad, True),
            [
                alert("KD714FleetInventoryBad", "5m", [None]),
                alert("KD714FleetRunStale", "70m", []),
                alert("KD714UnitDrifted", "70m", []),
            ],
        ),
    ]
    text = ["rule_files:", "  - " + quoted(rules_file), "evaluation_interval: 1m", "tests:"]
    for series, alerts in cases:
        text.append("  - interval: 5m")
        text.append("    input_series:")
        for s in series:
            text.append("      - series: " + quoted(s["series"]))
            text.append("        values: " + quoted(s["values"]))
        text.append("    alert_rule_test:")
        for a in alerts:
            text.append("      - eval_time: " + a["eval_time"])
            text.append("        alertname: " + a["alertname"])
            if not a["exp_alerts"]:
                text.append("        exp_alerts: []")
                continue
            text.append("        exp_alerts:")
            for labels in a["exp_alerts"]:
                pairs = ", ".join("%s: %s" % (k, quoted(v)) for k, v in sorted(labels.items()))
                text.append("          - exp_labels: {" + pairs + "}")
                told = summary[a["alertname"]].replace("{{ $labels.unit }}", labels.get("unit", ""))
                text.append("            exp_annotations: {summary: " + quoted(told) + "}")
    open(out, "w", encoding="utf-8").write("\n".join(text) + "\n")


if __name__ == "__main__":
    if sys.argv[1] == "rules":
        rules(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "tests":
        tests(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    else:
        sys.exit("fleet_alerts.py rules README RULES | tests RULES FLEET BAD TESTS")
