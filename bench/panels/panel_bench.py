#!/usr/bin/env python3
"""The bench's cost: eight virtual panels recovered at once by one calvera-cli, each on its own
pseudo-terminal paced at 115200 bit/s as a real line is, against one panel alone in the same run.

    python3 bench/panels/panel_bench.py [--build build/host] [--panels 8] [--core-kib 512]

Each panel is calvera-panel --pty; between it and calvera-cli stands a line pacer (this script,
"pace" mode, one process per line) that moves the bytes of each direction no faster than 10 bits
per byte at the speed calvera-cli set on the line (9600 bit/s for the greeting, then 115200), holding back what the line has not yet carried, so calvera-cli's writes
wait as they do on a UART. Printed: wall time of the single run and of the bench, their ratio, and
calvera-cli's processor time (the bench and its members, from wait4) per panel as a share of one
core. Not a test: figures go to bench/README.md.
"""
import argparse
import os
import select
import subprocess
import sys
import tempfile
import termios
import time
import tty

CHUNK = 64  # bytes moved at most at once: 5.6 ms of line at 115200 bit/s
SPEEDS = {termios.B9600: 9600, termios.B19200: 19200, termios.B38400: 38400, termios.B57600: 57600,
          termios.B115200: 115200}


def pace(panel_path):
    """Relays between the panel's pty and a new pty whose name is printed; paced both ways."""
    panel = os.open(panel_path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(panel)
    master, slave = os.openpty()
    tty.setraw(slave)
    print(os.ttyname(slave), flush=True)
    free_at = {master: 0.0, panel: 0.0}  # keyed by the side read from
    other = {master: panel, panel: master}
    while True:
        # The line runs at the speed calvera-cli set on its end (9600 bit/s for the greeting).
        bps = SPEEDS.get(termios.tcgetattr(slave)[5], 9600)
        now = time.monotonic()
        ready = [fd for fd in (master, panel) if free_at[fd] <= now]
        waits = [free_at[fd] - now for fd in (master, panel) if free_at[fd] > now]
        timeout = min(waits) if waits else 1.0
        try:
            readable, _, _ = select.select(ready, [], [], timeout)
        except InterruptedError:
            continue
        for fd in readable:
            try:
                data = os.read(fd, CHUNK if bps >= 57600 else 8)
            except OSError:
                data = b""
            if not data:
                if fd == panel:
                    return 0  # the panel ended
                continue  # nobody on the host side yet: EIO until calvera-cli opens the line
            os.write(other[fd], data)
            free_at[fd] = max(free_at[fd], time.monotonic()) + len(data) * 10.0 / bps


def start_panels(build, count, work):
    panels, lines = [], []
    for i in range(count):
        p = subprocess.Popen([os.path.join(build, "tools/calvera-panel/calvera-panel"), "--pty", "--once"],
                             stdout=subprocess.PIPE, stderr=open(os.path.join(work, "panel%d.log" % i), "w"), text=True)
        port = p.stdout.readline().split("port: ", 1)[1].strip()
        pacer = subprocess.Popen([sys.executable, __file__, "pace", port], stdout=subprocess.PIPE, text=True)
        lines.append(pacer.stdout.readline().strip())
        panels.append((p, pacer))
    return panels, lines


def timed(args, stdout):
    start = time.monotonic()
    proc = subprocess.Popen(args, stdout=stdout, stderr=subprocess.STDOUT)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, proc.returncode


def folder_with_images(build, work, core_kib):
    system = os.path.join(work, "program", "SYSTEM")
    os.makedirs(system)
    seed = 12345
    body = bytearray()
    while len(body) < core_kib * 1024:  # code-like words and strings: compresses as firmware does
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        body += (0xE5900000 | (seed >> 12) & 0xFFFF).to_bytes(4, "little") if seed % 3 else b"Bank written\r\n\0"
    open(os.path.join(work, "core.body"), "wb").write(body[:core_kib * 1024])
    open(os.path.join(work, "loader.body"), "wb").write(bytes(body[:16384]))
    image = os.path.join(build, "tools/calvera-image/calvera-image")
    for kind, src, name, flags in (("oscore", "core.body", "OSCORE.BIN", "00010001"),
                                   ("iloader", "loader.body", "ILOADER.BIN", "0")):
        subprocess.run([image, "pack", "--kind", kind, "--load-address", "8C010000", "--entry-offset", "1000",
                        "--flags", flags, os.path.join(work, src), os.path.join(system, name)], check=True,
                       capture_output=True)
    open(os.path.join(system, "targets.txt"), "w").write("* ILOADER.BIN OSCORE.BIN\n")
    return os.path.join(work, "program")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "pace":
        return pace(sys.argv[2])
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/host")
    ap.add_argument("--panels", type=int, default=8)
    ap.add_argument("--core-kib", type=int, default=512)
    a = ap.parse_args()
    cli = os.path.join(a.build, "tools/calvera-cli/calvera-cli")
    work = tempfile.mkdtemp(prefix="calvera-panel-bench-")
    folder = folder_with_images(a.build, work, a.core_kib)
    common = ["--folder", folder, "--power-prompts", "none"]
    log = open(os.path.join(work, "cli.log"), "w")

    panels, lines = start_panels(a.build, 1, work)
    one_wall, one_cpu, one_status = timed([cli, "--port", lines[0]] + common, log)
    for p, pacer in panels:
        p.wait()
        pacer.wait()

    panels, lines = start_panels(a.build, a.panels, work)
    args = [cli] + common + ["--record", os.path.join(work, "runs.jsonl")]
    for line in lines:
        args += ["--port", line]
    many_wall, many_cpu, many_status = timed(args, log)
    for p, pacer in panels:
        p.wait()
        pacer.wait()

    print("work folder: %s (cli.log, runs.jsonl)" % work)
    print("| Run | Panels | Exit | Wall time | calvera-cli CPU | CPU per panel (share of one core) |")
    print("|---|---:|---:|---:|---:|---:|")
    print("| one panel alone | 1 | %d | %.2f s | %.3f s | %.2f %% |" % (one_status, one_wall, one_cpu,
                                                                     100.0 * one_cpu / one_wall))
    print("| the bench | %d | %d | %.2f s | %.3f s | %.2f %% |" % (a.panels, many_status, many_wall, many_cpu,
                                                                   100.0 * many_cpu / many_wall / a.panels))
    print("bench wall time / one panel's: %.3f" % (many_wall / one_wall))
    return 0 if one_status == 0 and many_status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
