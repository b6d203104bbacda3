#!/usr/bin/env python3
"""calvera-cli --json and --record: every document parses, and its keys are the keys the operator
README lists ("Keys of ..." blocks), no more and no fewer; the manual page's blocks (records and
the bench's table) say the same. Against calvera-panel --pty.

usage: cli_json_test.py CLI PANEL IMAGE README WORKDIR MANPAGE
"""
import json
import os
import re
import shutil
import subprocess
import sys

CLI, PANEL, IMAGE, README, WORK, MANPAGE = sys.argv[1:7]
WAIT = 60
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def documented(readme):
    """{block title: [keys]} from the README's "Keys of TITLE:" blocks."""
    blocks, title = {}, None
    for line in open(readme, encoding="utf-8"):
        line = line.rstrip("\n")
        m = re.match(r"^Keys of (.+):$", line)
        if m:
            title = m.group(1)
            blocks[title] = []
            continue
        if title is None:
            continue
        m = re.match(r"^  ([a-z_]+)\s", line)
        if m:
            blocks[title].append(m.group(1))
        elif not line.startswith("   "):
            title = None
    return blocks


def same_keys(obj, keys, what):
    check(isinstance(obj, dict), what + ": an object")
    if isinstance(obj, dict):
        check(sorted(obj) == sorted(keys), "%s: keys %s, documented %s" % (what, sorted(obj), sorted(keys)))


def run(args, **kw):
    return subprocess.run([CLI] + args, capture_output=True, text=True, timeout=WAIT, **kw)


def start_panel(name):
    p = subprocess.Popen([PANEL, "--pty", "--once"], stdout=subprocess.PIPE, stderr=open(os.path.join(WORK, name + ".log"), "w"),
                         text=True)
    line = p.stdout.readline()
    if not line.startswith("port: "):
        p.kill()
        raise SystemExit("the panel named no port")
    return p, line[len("port: "):].strip()


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    system = os.path.join(WORK, "program", "SYSTEM")
    os.makedirs(system)
    with open(os.path.join(WORK, "core.body"), "wb") as f:
        f.write(bytes((i * 7 + (i >> 9)) & 0xFF for i in range(70000)))
    with open(os.path.join(WORK, "loader.body"), "wb") as f:
        f.write(bytes((i * 13) & 0xFF for i in range(9000)))
    for kind, body, name in (("oscore", "core.body", "OSCORE.BIN"), ("iloader", "loader.body", "ILOADER.BIN")):
        subprocess.run([IMAGE, "pack", "--kind", kind, "--load-address", "8C010000", "--entry-offset", "100", os.path.join(WORK, body),
                        os.path.join(system, name)], check=True, capture_output=True, timeout=WAIT)
    with open(os.path.join(system, "targets.txt"), "w") as f:
        f.write("# pattern loader core\nQRV5????  ILOADER.BIN  OSCORE.BIN\nBAD?  X.BIN\n")
    folder = os.path.join(WORK, "program")
    keys = documented(README)
    for title in ("a record", "--list-ports --json", "--check --json", "--identify --json",
                  "a recovery with --json (the bench's table)"):
        check(title in keys and keys[title], "README documents the keys of " + title)
    for title, page_keys in documented(MANPAGE).items():
        check(page_keys == keys.get(title), "the manual page's keys of %s are the README's" % title)

    # A folder whose name is not UTF-8 (a Latin-1 letter, a stray byte): the documents still parse,
    # each such byte written as \u00XX.
    odd = os.path.join(WORK.encode(), b"Einsatz \xdcbung \xff")
    shutil.copytree(folder.encode(), odd)
    r = subprocess.run([CLI.encode(), b"--check", b"--json", b"--folder", odd], capture_output=True, timeout=WAIT)
    try:
        doc = json.loads(r.stdout.decode("utf-8"))
        check(doc.get("folder", "").rstrip("/").endswith("Einsatz \u00dcbung \u00ff") and b"\\u00dc" in r.stdout,
              "--check --json: the bytes as \\u00XX (%s)" % doc.get("folder"))
    except ValueError as e:
        check(False, "--check --json of a folder not in UTF-8 parses (%s: %r)" % (e, r.stdout[:200]))

    # --list-ports: whatever ports this machine has.
    r = run(["--list-ports", "--json"])
    check(r.returncode == 0, "--list-ports --json exits 0")
    doc = json.loads(r.stdout)
    same_keys(doc, keys.get("--list-ports --json", []), "--list-ports")
    for port in doc.get("ports", []):
        same_keys(port, ["device", "description"], "a port of --list-ports")

    # --check: one sound line, one malformed one.
    r = run(["--check", "--json", "--folder", folder])
    check(r.returncode == 8, "--check --json of a folder with a malformed line exits 8 (%d)" % r.returncode)
    check(r.stdout.count("\n") == 1, "--check --json prints one line")
    doc = json.loads(r.stdout)
    same_keys(doc, keys.get("--check --json", []), "--check")
    check(doc.get("sound") is False and doc.get("exit_status") == 8, "--check: not sound, 8")
    lines = doc.get("lines", [])
    check([l.get("number") for l in lines] == [2, 3], "--check: lines 2 and 3 (%s)" % lines)
    if len(lines) == 2:
        for line in lines:
            same_keys(line, ["number", "pattern", "text", "problem", "images", "too_large", "sound"], "a line of --check")
        check(lines[0]["sound"] is True and lines[0]["problem"] is None, "--check: line 2 is sound")
        check(lines[1]["sound"] is False and lines[1]["problem"], "--check: line 3 is malformed")
        check([i["role"] for i in lines[0]["images"]] == ["initial-loader", "os-core"], "--check: both images")
        for image in lines[0]["images"]:
            same_keys(image, ["role", "path", "verdict", "problem", "size", "banks"], "an image of --check")
            check(image["verdict"] == "sound", "--check: the image is sound")

    # The malformed line would refuse the whole table: from here on the sound line alone.
    with open(os.path.join(system, "targets.txt"), "w") as f:
        f.write("# pattern loader core\nQRV5????  ILOADER.BIN  OSCORE.BIN\n")

    # --identify against a panel: stdout holds the document alone.
    panel, port = start_panel("identify")
    r = run(["--port", port, "--identify", "--json", "--folder", folder, "--power-prompts", "none"])
    panel.wait(timeout=WAIT)
    check(r.returncode == 0, "--identify --json exits 0 (%d: %s)" % (r.returncode, r.stderr))
    doc = json.loads(r.stdout)
    same_keys(doc, keys.get("--identify --json", []), "--identify")
    check(doc.get("identification") == "QRV50008" and doc.get("model_verdict") == "accepted",
          "--identify: the identification and the verdict")
    check("Connecting..." in r.stderr, "--identify --json: the log lines on stderr")
    check(doc.get("target_line") == "QRV5???? ILOADER.BIN OSCORE.BIN" and doc.get("target_line_number") == 2,
          "--identify: the matching line")
    plan = doc.get("plan") or {}
    same_keys(plan, ["banks", "core_banks", "loader_banks", "core_plain", "wire_bytes", "speed", "line_seconds"],
              "the plan of --identify")
    check(plan.get("banks") == 3, "--identify: three banks (%s)" % plan)

    # One port with --record, without --json: the run as before and one record line.
    panel, port = start_panel("single")
    single = os.path.join(WORK, "single.jsonl")
    r = run(["--port", port, "--folder", folder, "--power-prompts", "none", "--record", single, "--progress", "json"])
    panel.wait(timeout=WAIT)
    check(r.returncode == 0 and r.stdout.endswith("Transfer completed.\n"), "one port with --record: the run as before")
    # --progress json: one object per line on stderr, the phases in order and every bank from 0.
    events = [json.loads(line) for line in r.stderr.splitlines() if line.startswith("{")]
    phases = [e["phase"] for e in events if e.get("event") == "phase"]
    check(phases == ["banks", "reset"] or phases[-2:] == ["banks", "reset"], "--progress json: the phases (%s)" % phases)
    check([e["bank"] for e in events if e.get("event") == "bank-written"] == [0, 1, 2],
          "--progress json: each bank written, from 0")
    check(all(k in e for e in events if e.get("event") == "bytes" for k in ("bank", "bytes", "total_bytes", "rate_bps")),
          "--progress json: bytes events carry bank, bytes, total and rate")
    lines = open(single, encoding="utf-8").read().splitlines()
    check(len(lines) == 1, "one port: one record (%d)" % len(lines))
    if lines:
        rec = json.loads(lines[0])
        same_keys(rec, keys.get("a record", []), "a single port's record")
        check(rec.get("outcome") == "completed" and rec.get("banks") == rec.get("banks_started") == 3,
              "a single port's record says it completed (%s)" % rec)
        check(rec.get("banks_held") == 3 and rec.get("flash_complete") is True and rec.get("schema") == 2
              and rec.get("speed") == 115200 and rec.get("message") == "Transfer completed." and rec.get("tag") is None,
              "a single port's record: banks held, complete, schema, speed, message (%s)" % rec)
        check(os.path.isabs(rec.get("trace") or "/") and all(os.path.isabs(i["path"]) for i in rec.get("images", [])),
              "a record's paths are absolute")

    # --identify that reads nothing: the document still comes, with the cause.
    r = run(["--port", os.path.join(WORK, "no-such-port"), "--identify", "--json", "--folder", folder])
    check(r.returncode == 2, "--identify on a missing port exits 2 (%d)" % r.returncode)
    doc = json.loads(r.stdout)
    same_keys(doc, keys.get("--identify --json", []), "--identify without a panel")
    check(doc.get("identification") is None and doc.get("exit_status") == 2, "--identify: nothing read, 2")

    # A bench of two panels and one missing port, with records.
    panels = [start_panel("bench%d" % i) for i in range(2)]
    missing = os.path.join(WORK, "no-such-port")
    records = os.path.join(WORK, "runs.jsonl")
    args = ["--folder", folder, "--power-prompts", "none", "--json", "--record", records, "--tag", "JOB-7",
            "--progress", "json"]
    for i, (_, p) in enumerate(panels):
        args += ["--port", p]
        if i == 0:
            args += ["--tag", "SN-0001"]  # this port's own; the others take JOB-7
    args += ["--port", missing]
    r = run(args)
    for p, _ in panels:
        p.wait(timeout=WAIT)
    check(r.returncode == 9, "the bench with a missing port exits 9 (%d)" % r.returncode)
    check(r.stdout.count("\n") == 1, "the bench's --json is one line on stdout")
    doc = json.loads(r.stdout)
    same_keys(doc, keys.get("a recovery with --json (the bench's table)", []), "the bench's summary")
    runs = doc.get("runs", [])
    check([x.get("port") for x in runs] == [p for _, p in panels] + [missing], "the summary: one row per port in order")
    for row in runs:
        same_keys(row, ["port", "tag", "identification", "outcome", "result", "cause", "banks_held", "flash_complete",
                        "duration_s", "wire_bytes", "exit_status"], "a row of the summary")
    check([x.get("outcome") for x in runs] == ["completed", "completed", "failed"], "the summary's outcomes")
    check([x.get("result") for x in runs] == [0, 0, -2], "the summary's result codes, as in the records")
    check([x.get("tag") for x in runs] == ["SN-0001", "JOB-7", "JOB-7"], "the tags: a port's own, else the common one")
    check(doc.get("completed") == 2 and doc.get("failed") == 1 and doc.get("flash_complete") == 0
          and doc.get("exit_status") == 9, "the summary's counts")
    for _, p in panels:
        check(p + "  Transfer completed." in r.stderr, "the log lines go to stderr with the port (%s)" % p)
    # Each member's progress feed on the bench's stderr as it is, naming its port.
    feed = [json.loads(line) for line in r.stderr.splitlines() if line.startswith('{"event":')]
    for _, p in panels:
        check([e["bank"] for e in feed if e.get("port") == p and e.get("event") == "bank-written"] == [0, 1, 2],
              "the bench's progress feed: each bank of %s" % p)
    recs = [json.loads(line) for line in open(records, encoding="utf-8")]
    check(len(recs) == 3, "three records (%d)" % len(recs))
    for rec in recs:
        same_keys(rec, keys.get("a record", []), "a record")
        for image in rec.get("images", []):
            same_keys(image, ["role", "path", "size", "sha256"], "an image of a record")
            check(re.fullmatch(r"[0-9a-f]{64}", image.get("sha256") or "") is not None, "a record's sha256")
        check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", rec.get("start", "")) is not None,
              "a record's start in UTC, ISO 8601")
    by_port = {rec.get("port"): rec for rec in recs}
    check(by_port.get(missing, {}).get("exit_status") == 2 and by_port[missing].get("identification") is None,
          "the missing port's record")
    for _, p in panels:
        check(by_port.get(p, {}).get("outcome") == "completed", "a completed run's record")
    check(by_port.get(panels[0][1], {}).get("tag") == "SN-0001" and by_port.get(missing, {}).get("tag") == "JOB-7",
          "the records' tags")
    import hashlib
    core = hashlib.sha256(open(os.path.join(system, "OSCORE.BIN"), "rb").read()).hexdigest()
    check(any(i.get("sha256") == core for i in by_port[panels[0][1]].get("images", [])), "the core's sha256")

    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
