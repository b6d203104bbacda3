#!/usr/bin/env python3
"""calvera-cli --power-prompts cts on a pseudo-terminal with modem lines: calvera-panel publishes
its power as the line state, and the modem-line rig (libcalvera_line_rig.so, preloaded into
calvera-cli) answers the CLI's CTS queries from it. No Wine.

Usage: cli_line_test.py SCENARIO CLI PANEL IMAGE_TOOL RIG_DIR
  SCENARIO   whole | interrupt | adapter_pulled | line_lost
  RIG_DIR    holds lib/<triplet>/libcalvera_line_rig.so
Exit 0 passed, 1 failed."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from image_folder import make_folder  # noqa: E402

WAIT_S = 30  # bound of every wait

PROMPT_OFF = "Please turn off the Target.\n"
PROMPT_ON = ("Please connect the PC to the target using the exclusive serial transmission cable.\n"
             "If the target is not QRV5170K, please set No.3 of the DIP switch beside the CF-Card slot "
             "to ON before turning on the target.\n")
MSG_1001 = "Transfer failed.\nAfter confirming the cable"

failures = []


def check(what, ok, detail=""):
    print("[cli-line] %s: %s%s" % ("ok" if ok else "FAIL", what, "" if ok else " (%s)" % detail))
    if not ok:
        failures.append(what)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def wait_for_text(path, text, proc):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        if text in read(path):
            return True
        if proc.poll() is not None:
            return text in read(path)
        time.sleep(0.02)
    return False


def wait_exit(proc):
    try:
        return proc.wait(timeout=WAIT_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def make_images(tool, folder):
    core_body = bytes(((i // 7) if i % 97 < 60 else (i * 2654435761 >> 13)) & 0xFF for i in range(2 * 65536 + 5000))
    loader_body = bytes((i * 7 + 3) & 0xFF for i in range(6000))
    make_folder(tool, folder, core_body, loader_body)


def main():
    scenario, cli, panel_exe, image_tool, rig_dir = sys.argv[1:6]
    work = tempfile.mkdtemp(prefix="calvera-cli-line-")
    try:
        folder = os.path.join(work, "program")
        make_images(image_tool, folder)
        state = os.path.join(work, "line.state")
        panel = subprocess.Popen([panel_exe, "--pty", "--once", "--dump", os.path.join(work, "dump"),
                                  "--line-state", state] +
                                 (["--drop-line-in-bank", "1"] if scenario == "line_lost" else []),
                                 stdout=subprocess.PIPE,
                                 stderr=open(os.path.join(work, "panel.err"), "wb"))
        port = panel.stdout.readline().decode().strip()
        if not port.startswith("port: "):
            print("[cli-line] FAIL: the panel named no port")
            return 1
        port = port[len("port: "):]
        env = dict(os.environ)
        env["LD_PRELOAD"] = os.path.join(os.path.abspath(rig_dir), "$LIB", "libcalvera_line_rig.so")
        env["CALVERA_LINE_STATE"] = state
        env["CALVERA_LINE_PORT"] = port
        # A sanitizer build of the CLI: the rig comes before the sanitizer's runtime.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        out_path, err_path = os.path.join(work, "cli.out"), os.path.join(work, "cli.err")
        cli_proc = subprocess.Popen([cli, "--port", port, "--folder", folder, "--power-prompts", "cts"],
                                    stdin=subprocess.DEVNULL, stdout=open(out_path, "wb"),
                                    stderr=open(err_path, "wb"), env=env)
        try:
            return run(scenario, work, panel, cli_proc, out_path, err_path, state)
        finally:
            for p in (cli_proc, panel):
                if p.poll() is None:
                    p.kill()
                    p.wait()
            print("[cli-line] calvera-cli stdout:\n" + read(out_path) + "[cli-line] stderr:\n" + read(err_path))
            print("[cli-line] panel log (tail):\n" + "\n".join(read(os.path.join(work, "panel.err")).splitlines()[-8:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(scenario, work, panel, cli, out_path, err_path, state):
    check("power-off instruction shown", wait_for_text(out_path, PROMPT_OFF, cli), read(out_path))
    if scenario == "adapter_pulled":
        with open(state, "r+b") as f:
            f.write(b"x")
        # The line could not be read: a lost line (exit 2 and its hint), never the operator's cancel.
        status = wait_exit(cli)
        check("exit status 2", status == 2, status)
        check("no cancel line", read(out_path) == PROMPT_OFF, read(out_path))
        # The specific reason and its hint first and alone: no generic advice of message 1001 after it.
        check("the lost-line hint first", read(err_path).startswith(
            "calvera-cli: the CTS line could not be read while the prompt waited"), read(err_path))
        check("no generic advice", MSG_1001 not in read(err_path) and "After confirming" not in read(err_path),
              read(err_path))
    else:
        panel.send_signal(signal.SIGUSR2)
        check("connect instruction shown once the line dropped", wait_for_text(out_path, PROMPT_ON, cli), read(out_path))
        if scenario == "interrupt":
            time.sleep(0.2)
            check("still waiting for CTS", cli.poll() is None)
            cli.send_signal(signal.SIGINT)
            status = wait_exit(cli)
            check("exit status 130", status == 130, status)
            check("log ends in the cancel line", read(out_path).endswith(PROMPT_ON + "Transfer canceled.\n"),
                  read(out_path))
            check("no failure message", MSG_1001 not in read(err_path), read(err_path))
            check("the interruption said", "calvera-cli: interrupted by SIGINT (signal 2) in the prompt phase, step "
                  "ConfirmTargetOn" in read(err_path), read(err_path))
            # The port is closed: the panel's end reads a hang-up, and nothing was sent to it.
            panel.send_signal(signal.SIGTERM)
            wait_exit(panel)
            check("nothing sent to the panel", "bytes received in all: 0" in read(os.path.join(work, "panel.err")),
                  read(os.path.join(work, "panel.err"))[-300:])
        elif scenario == "line_lost":
            # The line is lost in the middle of bank 1: a port failure at once, no reset.
            panel.send_signal(signal.SIGUSR1)
            status = wait_exit(cli)
            check("exit status 2", status == 2, status)
            out = read(out_path)
            check("the run reached bank 1", "Sending Data No. 1\n" in out, out)
            check("no reset", "QRV is reset." not in out, out)
            check("log ends in failure", out.endswith("Transfer failed.\n"), out)
            # The log said "Transfer failed."; stderr starts with the cause, without the generic advice.
            check("explained as the line lost, first", read(err_path).startswith(
                "cause line-lost at SendFileDownloadBank, bank 1"), read(err_path))
            check("no generic advice", "After confirming" not in read(err_path), read(err_path))
            check("the flash's state", "calvera-cli: the panel holds banks 0 to 0 of " in read(err_path), read(err_path))
            # A pseudo-terminal whose other end closed hangs up: the line's fault, not a removed adapter.
            check("the line's hang-up told", "calvera-cli: the line hung up: the other end of " in read(err_path) and
                  "the adapter was removed" not in read(err_path), read(err_path))
            check("the panel dropped its line in bank 1", wait_exit(panel) == 1 and
                  "recovery ended: line dropped in bank 1" in read(os.path.join(work, "panel.err")))
        else:
            panel.send_signal(signal.SIGUSR1)
            status = wait_exit(cli)
            check("exit status 0", status == 0, status)
            out = read(out_path)
            check("both instructions, then the run", out.startswith(PROMPT_OFF + PROMPT_ON + "Connecting...\n"), out)
            check("run completed", out.endswith("QRV is reset.\nTransfer completed.\n"), out)
            check("panel reset after a complete download", wait_exit(panel) == 0)
            program = os.path.join(work, "program", "SYSTEM")
            for dumped, source in (("oscore.bin", "OSCORE.BIN"), ("iloader.bin", "ILOADER.BIN")):
                same = read(os.path.join(work, "dump", dumped)) == read(os.path.join(program, source))
                check("the panel's flash holds %s byte for byte" % source, same and read(os.path.join(program, source)) != "")
    print("[cli-line] %s: %s" % (scenario, "passed" if not failures else "%d check(s) failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
