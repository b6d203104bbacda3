#!/usr/bin/env python3
"""calvera-cli's bench with --power-prompts cts on two pseudo-terminals with modem lines: each panel
has its own power (calvera-panel --line-state, published per line for the modem-line rig's
CALVERA_LINE_STATE_DIR), and each run's prompts follow its own panel's CTS only. No Wine.

Usage: cli_bench_line_test.py CLI PANEL IMAGE_TOOL RIG_DIR
Exit 0 passed, 1 failed."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_line_test import PROMPT_OFF, check, failures, make_images, read, wait_exit, wait_for_text  # noqa: E402

CONNECT = "Please connect the PC to the target"


def main():
    cli, panel_exe, image_tool, rig_dir = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="calvera-cli-bench-line-")
    states = os.path.join(work, "states")
    os.makedirs(states)
    started = []
    try:
        folder = os.path.join(work, "program")
        make_images(image_tool, folder)
        panels = {}
        for name in ("a", "b"):
            state = os.path.join(work, name + ".state")
            p = subprocess.Popen([panel_exe, "--pty", "--once", "--dump", os.path.join(work, "dump-" + name),
                                  "--line-state", state], stdout=subprocess.PIPE,
                                 stderr=open(os.path.join(work, name + ".err"), "wb"))
            started.append(p)
            port = p.stdout.readline().decode().strip()[len("port: "):]
            os.symlink(state, os.path.join(states, re.sub(r"^/dev/pts/", "", port)))
            panels[name] = (p, port)
        env = dict(os.environ)
        env["LD_PRELOAD"] = os.path.join(os.path.abspath(rig_dir), "$LIB", "libcalvera_line_rig.so")
        env["CALVERA_LINE_STATE_DIR"] = states
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        out_path, err_path = os.path.join(work, "cli.out"), os.path.join(work, "cli.err")
        args = [cli, "--folder", folder, "--power-prompts", "cts", "--record", os.path.join(work, "runs.jsonl")]
        for _, port in panels.values():
            args += ["--port", port]
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=open(out_path, "wb"),
                                stderr=open(err_path, "wb"), env=env)
        started.append(proc)
        (pa, a), (pb, b) = panels["a"], panels["b"]
        check("both panels' power-off instruction", wait_for_text(out_path, a + "  " + PROMPT_OFF, proc) and
              wait_for_text(out_path, b + "  " + PROMPT_OFF, proc), read(out_path))
        # Panel a alone is switched off, then on: its run goes on and completes; b still waits.
        pa.send_signal(signal.SIGUSR2)
        check("a: the connect instruction once a is off", wait_for_text(out_path, a + "  " + CONNECT, proc),
              read(out_path))
        pa.send_signal(signal.SIGUSR1)
        check("a: completed while b waits", wait_for_text(out_path, a + "  Transfer completed.", proc), read(out_path))
        out = read(out_path)
        check("b: still at its first instruction", b + "  " + CONNECT not in out and
              b + "  Connecting..." not in out, out)
        pb.send_signal(signal.SIGUSR2)
        check("b: the connect instruction once b is off", wait_for_text(out_path, b + "  " + CONNECT, proc),
              read(out_path))
        pb.send_signal(signal.SIGUSR1)
        status = wait_exit(proc)
        check("both recovered: exit status 0", status == 0, (status, read(err_path)))
        records = [json.loads(line) for line in read(os.path.join(work, "runs.jsonl")).splitlines() if line]
        check("two records, both completed", sorted(r.get("outcome") for r in records) == ["completed", "completed"],
              records)
        for name, (p, _) in panels.items():
            check(name + ": the panel reset after a complete download", wait_exit(p) == 0,
                  read(os.path.join(work, name + ".err"))[-300:])
    finally:
        for p in started:
            if p.poll() is None:
                p.kill()
                p.wait()
        if failures:
            print("[cli-line] calvera-cli stdout:\n" + read(os.path.join(work, "cli.out")) + "[cli-line] stderr:\n" +
                  read(os.path.join(work, "cli.err")))
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
