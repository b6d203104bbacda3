#!/usr/bin/env python3
"""The bench's cost: N virtual panels recovered at once by one calvera-cli (8 by default; 128 for
the scale figures), each on its own pseudo-terminal paced as a real line is, against one panel alone.

    python3 bench/panels/panel_bench.py [--build build/host] [--panels 8] [--core-kib 512]

Each panel is calvera-panel --pty --paced: the panel itself carries each direction no faster than
10 bits per byte at the speed calvera-cli set on the line (9600 bit/s for the greeting, then
115200), holding back what the line has not yet carried, so calvera-cli's writes wait as they do
on a UART. Printed: wall time of the single run and of the bench, their ratio, calvera-cli's
processor time (the bench and its members, from wait4) per panel as a share of one core, and the
memory of each member and of the bench (resident and proportional set size, sampled each second
while the runs go on; the largest sum seen). Not a test: figures go to bench/README.md.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time


def start_panels(build, count, work):
    panels, lines = [], []
    for i in range(count):
        p = subprocess.Popen([os.path.join(build, "tools/calvera-panel/calvera-panel"), "--pty", "--once", "--paced"],
                             stdout=subprocess.PIPE, stderr=open(os.path.join(work, "panel%d.log" % i), "w"), text=True)
        lines.append(p.stdout.readline().split("port: ", 1)[1].strip())
        panels.append(p)
    return panels, lines


def memory_kib(pid):
    """(resident, proportional) set size of a process in KiB; (0, 0) when it is gone."""
    rss = pss = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def children_of(parent):
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == parent:
            found.append(int(name))
    return found


class MemorySampler(threading.Thread):
    """Each second: the members' resident and proportional set sizes, and the bench's own."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.done = pid, threading.Event()
        self.members, self.rss, self.pss, self.bench_rss = 0, 0, 0, 0

    def run(self):
        while not self.done.wait(1.0):
            members = children_of(self.pid)
            sizes = [memory_kib(m) for m in members]
            rss, pss = sum(s[0] for s in sizes), sum(s[1] for s in sizes)
            if pss > self.pss:
                self.members, self.rss, self.pss = len(members), rss, pss
            self.bench_rss = max(self.bench_rss, memory_kib(self.pid)[0])


def timed(args, stdout):
    start = time.monotonic()
    proc = subprocess.Popen(args, stdout=stdout, stderr=subprocess.STDOUT)
    sampler = MemorySampler(proc.pid)
    sampler.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    sampler.done.set()
    sampler.join()
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, proc.returncode, sampler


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
    one_wall, one_cpu, one_status, _ = timed([cli, "--port", lines[0]] + common, log)
    for p in panels:
        p.wait()

    panels, lines = start_panels(a.build, a.panels, work)
    args = [cli] + common + ["--record", os.path.join(work, "runs.jsonl")]
    for line in lines:
        args += ["--port", line]
    many_wall, many_cpu, many_status, memory = timed(args, log)
    panel_status = [p.wait() for p in panels]

    print("work folder: %s (cli.log, runs.jsonl, panel*.log)" % work)
    print("| Run | Panels | Exit | Wall time | calvera-cli CPU | CPU per panel (share of one core) |")
    print("|---|---:|---:|---:|---:|---:|")
    print("| one panel alone | 1 | %d | %.2f s | %.3f s | %.2f %% |" % (one_status, one_wall, one_cpu,
                                                                     100.0 * one_cpu / one_wall))
    print("| the bench | %d | %d | %.2f s | %.3f s | %.2f %% |" % (a.panels, many_status, many_wall, many_cpu,
                                                                   100.0 * many_cpu / many_wall / a.panels))
    print("bench wall time / one panel's: %.3f" % (many_wall / one_wall))
    print("panels that ended with a complete download: %d of %d" % (panel_status.count(0), a.panels))
    if memory.members:
        print("memory per member (%d sampled at once): %.0f KiB resident, %.0f KiB proportional; the bench itself "
              "%d KiB resident" % (memory.members, memory.rss / memory.members, memory.pss / memory.members,
                                    memory.bench_rss))
    return 0 if one_status == 0 and many_status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
