#!/usr/bin/env python3
"""calvera-cli.exe and calvera-image.exe under Wine, one scenario per call.

Usage: cli_wine_test.py SCENARIO PROGRAM_DIR HOST_BUILD OUT_DIR CONSOLE_CLOSE
  SCENARIO     recover | status_line | interrupt | list_ports | bad_port | image | check_identify |
               folder_faults | names
  PROGRAM_DIR  the Windows tree's folder of calvera-cli.exe, calvera-image.exe and Lorvex.dll
  HOST_BUILD   the host tree: calvera-panel, calvera-image (the Linux tools the Windows ones are
               compared with) and the modem-line rig (tests/line/rig); without them the test fails
  OUT_DIR      one folder per scenario; screenshots (PNG) in OUT_DIR/screenshots
  CONSOLE_CLOSE  console-close.exe, which closes a console window as its close button does

COM5 is mapped to the pseudo-terminal of calvera-panel. The recovery runs with --power-prompts cts:
the modem-line rig, preloaded into Wine, answers the modem-status reads from the line state the
panel publishes.
Runs where a person would see a console (the status line, Ctrl-C) use a pseudo-terminal as the
console; the screenshot is taken of a console window (wineconsole) on the test display.
Exit 0 passed, 1 failed, 77 skipped (Wine cannot start the programs here)."""
import hashlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

WAIT_S = 60  # bound of every wait

PROMPT_OFF = "Please turn off the Target.\n"
PROMPT_ON = ("Please connect the PC to the target using the exclusive serial transmission cable.\n"
             "If the target is not QRV5170K, please set No.3 of the DIP switch beside the CF-Card slot "
             "to ON before turning on the target.\n")
# The console sequences Wine writes to a pseudo-terminal: cursor moves to the right (in place of
# blanks), and others that change no text here (cursor shown and hidden, erase to the line's end).
CURSOR_RIGHT = re.compile(rb"\x1b\[(\d*)C")
ESCAPE = re.compile(rb"\x1b\[[0-9?;]*[A-Za-z]")

failures = []
scenario = "?"
console_close = None


def log(text):
    print("[cli-wine %s] %s" % (scenario, text), flush=True)


def check(what, ok, detail=""):
    log("%s: %s%s" % ("ok" if ok else "FAIL", what, "" if ok else " (%r)" % (detail,)))
    if not ok:
        failures.append(what)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace").replace("\r\n", "\n")
    except OSError:
        return ""


def wine_environment(build_dir):
    """The Wine prefix and display of the Windows tree (scripts/wine-test-lib.sh)."""
    if os.environ.get("WINEPREFIX"):
        return dict(os.environ)
    lib = os.path.join(ROOT, "scripts", "wine-test-lib.sh")
    dump = subprocess.run(["bash", "-c", 'source "$1"; wine_test_setup "$2" </dev/null >/dev/null 2>&1; env -0',
                           "-", lib, build_dir], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, check=True).stdout
    return dict(item.split("=", 1) for item in dump.decode().split("\0") if "=" in item)


def wait_until(test, seconds=WAIT_S):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if test():
            return True
        time.sleep(0.05)
    return test()


class Panel:
    """calvera-panel on a new pseudo-terminal, mapped as COM5 (or `com`) in the Wine prefix."""

    def __init__(self, run, *options, com="com5", name="panel"):
        self.log_path = os.path.join(run.dir, name + ".log")
        self.dump = os.path.join(run.dir, "flash" if name == "panel" else name + "-flash")
        args = [run.panel, "--pty", "--dump", self.dump, "--line-state", run.state] + list(options)
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=open(self.log_path, "wb"))
        run.started.append(self.proc)  # ended by the run's cleanup whatever fails from here on
        line = self.proc.stdout.readline().decode().strip()
        self.port = line[len("port: "):] if line.startswith("port: ") else ""
        self.link = os.path.join(run.env["WINEPREFIX"], "dosdevices", com)
        if self.port:
            if os.path.lexists(self.link):
                os.remove(self.link)
            os.symlink(self.port, self.link)

    def log(self):
        return read(self.log_path)

    def wait(self):
        try:
            return self.proc.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            return None


class Run:
    def __init__(self, program_dir, host_build, out_dir):
        self.dir = os.path.join(out_dir, scenario)
        self.shots = os.path.join(out_dir, "screenshots")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        os.makedirs(self.shots, exist_ok=True)
        self.program_dir = program_dir
        self.panel = os.path.join(host_build, "tools", "calvera-panel", "calvera-panel")
        self.host_build = host_build
        self.host_image = os.path.join(host_build, "tools", "calvera-image", "calvera-image")
        self.rig = os.path.join(host_build, RIG_DIR)
        self.state = os.path.join(self.dir, "line.state")
        self.env = wine_environment(os.path.dirname(os.path.dirname(program_dir)))
        self.wine = os.environ.get("CALVERA_WINE", "wine")
        self.started = []
        self.links = [os.path.join(self.env["WINEPREFIX"], "dosdevices", "com5")]
        for name in ("calvera-cli.exe", "calvera-image.exe", "Lorvex.dll"):
            shutil.copy(os.path.join(program_dir, name), self.dir)

    def cleanup(self):
        for p in self.started:
            if p.poll() is None:
                p.kill()
                p.wait()
        for link in self.links:
            if os.path.lexists(link):
                os.remove(link)

    def make_images(self):
        """SYSTEM\\ with a 3-bank core and a loader (made by the Linux tool) and a table for any target."""
        system = os.path.join(self.dir, "SYSTEM")
        os.makedirs(system, exist_ok=True)
        core = bytes(((i // 7) if i % 97 < 60 else (i * 2654435761 >> 13)) & 0xFF for i in range(2 * 65536 + 5000))
        loader = bytes((i * 7 + 3) & 0xFF for i in range(6000))
        for name, kind, body, flags in (("OSCORE.BIN", "oscore", core, "1"), ("ILOADER.BIN", "iloader", loader, "0")):
            body_path = os.path.join(self.dir, name + ".body")
            with open(body_path, "wb") as f:
                f.write(body)
            subprocess.run([self.host_image, "pack", "--kind", kind, "--load-address", "8C000000", "--entry-offset",
                            "40", "--flags", flags, body_path, os.path.join(system, name)], check=True,
                           stdout=subprocess.DEVNULL)
        with open(os.path.join(system, "targets.txt"), "w") as f:
            f.write("* ILOADER.BIN OSCORE.BIN\n")

    def own_display(self):
        """The environment for a display of this run's own, where no other program's window can
        cover one of this run."""
        env = dict(self.env)
        env["DISPLAY"] = ":%d" % (150 + os.getpid() % 100)
        screen = subprocess.Popen(["Xvfb", env["DISPLAY"], "-screen", "0", "800x480x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(screen)
        wait_until(lambda: subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL).returncode == 0, 10)
        return env

    def console_window(self, env, args):
        """A program of the run folder in a console window of its own (wineconsole)."""
        proc = subprocess.Popen(["timeout", str(WAIT_S * 3), self.wine, "wineconsole"] + args, cwd=self.dir, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(proc)
        return proc

    def rig_env(self, panel):
        env = dict(self.env)
        env["LD_PRELOAD"] = os.path.join(self.rig, "$LIB", "libcalvera_line_rig.so")
        env["CALVERA_LINE_STATE"] = self.state
        env["CALVERA_LINE_PORT"] = panel.port
        return env

    def start(self, name, args, env=None, stdin=subprocess.DEVNULL, cwd=None):
        """A program of the run folder, run from there (or from `cwd`); stdout and stderr in NAME.out /
        NAME.err."""
        out, err = os.path.join(self.dir, name + ".out"), os.path.join(self.dir, name + ".err")
        proc = subprocess.Popen(["timeout", str(WAIT_S * 3), self.wine] + args, cwd=cwd or self.dir,
                                env=env or self.env, stdin=stdin, stdout=open(out, "wb"), stderr=open(err, "wb"))
        self.started.append(proc)
        return proc, out, err

    def run(self, name, args, env=None, cwd=None):
        proc, out, err = self.start(name, args, env, cwd=cwd)
        try:
            status = proc.wait(timeout=WAIT_S * 3)
        except subprocess.TimeoutExpired:
            status = None
        return status, read(out), read(err)


class Console:
    """A program whose console is a pseudo-terminal: what a person at a terminal sees, and keys."""

    def __init__(self, run, args, env):
        import pty
        self.screen = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(run.dir)
            os.execvpe("timeout", ["timeout", str(WAIT_S * 3), run.wine] + args, env)
        self.status = None

    def text(self):
        """The characters written, in order, line ends as LF (no screen is rebuilt: a rewritten line
        shows once per writing)."""
        text = CURSOR_RIGHT.sub(lambda m: b" " * int(m.group(1) or b"1"), self.screen)
        text = ESCAPE.sub(b"", text).replace(b"\r\r\n", b"\n").replace(b"\r\n", b"\n")
        return text.decode(errors="replace")

    def pump(self, until=None, seconds=WAIT_S):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.status is None:
            if until is not None and until(self):
                return True
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if chunk:
                    self.screen += chunk
                    continue
            pid, st = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(st)
        return until(self) if until is not None else self.status is not None

    def key(self, data):
        os.write(self.fd, data)


def answer_prompts(panel, out_path, proc):
    """The panel is switched off at the first instruction and on at the second (the rig passes it on)."""
    check("power-off instruction shown", wait_until(lambda: PROMPT_OFF in read(out_path) or proc.poll() is not None)
          and PROMPT_OFF in read(out_path), read(out_path))
    panel.proc.send_signal(signal.SIGUSR2)
    check("connect instruction once the line dropped",
          wait_until(lambda: PROMPT_ON in read(out_path) or proc.poll() is not None) and PROMPT_ON in read(out_path),
          read(out_path))
    panel.proc.send_signal(signal.SIGUSR1)


def expect_flash(run, panel):
    system = os.path.join(run.dir, "SYSTEM")
    for dumped, source in (("oscore.bin", "OSCORE.BIN"), ("iloader.bin", "ILOADER.BIN")):
        with open(os.path.join(system, source), "rb") as f:
            want = f.read()
        have = b""
        if os.path.exists(os.path.join(panel.dump, dumped)):
            with open(os.path.join(panel.dump, dumped), "rb") as f:
                have = f.read()
        check("the panel's flash holds %s byte for byte" % source, have == want and want != b"")


def scenario_recover(run):
    run.make_images()
    panel = Panel(run, "--once")
    log("COM5 -> %s; --power-prompts cts on the modem-line rig" % panel.port)
    proc, out_path, err_path = run.start("cli", ["calvera-cli.exe", "--port", "COM5", "--power-prompts", "cts",
                                                 "--trace", "trace.txt"], env=run.rig_env(panel))
    answer_prompts(panel, out_path, proc)
    try:
        status = proc.wait(timeout=WAIT_S * 2)
    except subprocess.TimeoutExpired:
        status = None
    out = read(out_path)
    check("exit status 0", status == 0, (status, read(err_path)))
    check("the log, then the end of the run", out.endswith("QRV is reset.\nTransfer completed.\n") and
          "Sending Data No. 0\n" in out, out)
    check("no status line or dots in redirected output", "bank " not in out and "\r" not in out and "\n.\n" not in out,
          out)
    check("panel reset after a complete download", panel.wait() == 0, panel.log()[-300:])
    expect_flash(run, panel)
    trace = read(os.path.join(run.dir, "trace.txt")).splitlines()
    stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\t_QTRACE_ID_40000:"
    check("the trace file: each record after its local time",
          len(trace) > 10 and all(re.match(stamp + r"\[", line) for line in trace) and
          "[CWinTransMainProc] WinTransMain start" in trace[0] and "WinTransMain end" in trace[-1], trace[:3])

    # --power-prompts enter on a console: Enter, typed at each instruction, goes on. The port is
    # COM12 this time, which Windows reaches only as \\.\COM12.
    panel = Panel(run, "--once", com="com12")
    run.links.append(panel.link)
    console = Console(run, ["calvera-cli.exe", "--port", "COM12", "--power-prompts", "enter"], run.env)
    for prompt in (PROMPT_OFF, PROMPT_ON):
        shown = console.pump(lambda c: c.text().count("Press Enter when done") > (prompt == PROMPT_ON))
        flat = console.text().replace("\n", "")  # the console breaks lines at its width
        check("Enter awaited after: %s" % prompt.splitlines()[0], shown and prompt.replace("\n", "") in flat, flat)
        console.key(b"\r")
    console.pump()
    check("COM12, Enter at both instructions: exit status 0", console.status == 0,
          (console.status, console.text()[-300:]))
    check("panel reset after a complete download (Enter at the instructions)", panel.wait() == 0)


def scenario_status_line(run):
    """The status line on a console, rewritten in place, and a picture of it mid-transfer."""
    run.make_images()
    panel = Panel(run, "--fault", "delay:150:always")
    console = Console(run, ["calvera-cli.exe", "--port", "COM5", "--power-prompts", "none"], run.env)
    console.pump()
    text = console.text()
    check("exit status 0", console.status == 0, console.status)
    check("the status line while the banks go out", re.search(r"bank [0-3] of 0-3  \d+%  [\d:-]+ left", text)
          is not None, text[-2000:])
    check("the run's end", "Transfer completed." in text, text[-500:])
    panel.proc.kill()
    panel.proc.wait()

    # The same in a console window, photographed while the second bank goes out: on a display of its own,
    # where no other program's window can cover it.
    panel = Panel(run, "--fault", "delay:300:always")
    shot = os.path.join(run.shots, "cli-status-line.png")
    if os.path.exists(shot):
        os.remove(shot)
    env = run.own_display()
    proc = run.console_window(env, ["calvera-cli.exe", "--port", "COM5", "--power-prompts", "none"])
    if wait_until(lambda: "OPD bank 0 " in panel.log()):
        time.sleep(0.5)
        subprocess.run(["timeout", "30", "import", "-window", "root", shot], env=env, check=False)
    check("screenshot of the console window mid-transfer (%s)" % shot, os.path.exists(shot))
    try:
        proc.wait(timeout=WAIT_S * 2)
    except subprocess.TimeoutExpired:
        pass


def scenario_interrupt(run):
    """Ctrl-C reaches the program through the console control handler: during a transfer and at a prompt."""
    run.make_images()
    panel = Panel(run, "--once", "--fault", "delay:150:always")
    console = Console(run, ["calvera-cli.exe", "--port", "COM5", "--power-prompts", "none"], run.env)
    check("the transfer under way", console.pump(lambda c: "bank 1 of 0-3" in c.text()), console.text()[-500:])
    console.key(b"\x03")
    console.pump()
    text = console.text()
    check("exit status %d (as on Linux: Ctrl-C during a transfer)" % EXIT_INTERRUPTED_TRANSFER,
          console.status == EXIT_INTERRUPTED_TRANSFER, console.status)
    flat = text.replace("\n", "")  # the console breaks long lines at its width
    check("what was interrupted (the console event, no signal number), and the port closed",
          "calvera-cli: interrupted by Ctrl-C in the download phase" in flat and
          "the port is closed and its settings restored" in flat, text[-500:])
    check("which banks the panel holds", "calvera-cli: the panel holds banks 0 to " in flat, text[-500:])
    check("the panel saw the port closed before a reset", panel.wait() == 1 and
          "the host closed the port before a reset" in panel.log(), panel.log()[-300:])

    panel = Panel(run, "--once")
    console = Console(run, ["calvera-cli.exe", "--port", "COM5", "--power-prompts", "enter"], run.env)
    check("the first instruction", console.pump(lambda c: "Press Enter when done" in c.text()), console.text())
    console.key(b"\x03")
    console.pump()
    check("Ctrl-C at a prompt: exit status 130", console.status == 130, console.status)
    check("the cancel line", "Transfer canceled." in console.text(), console.text())
    panel.proc.kill()
    panel.proc.wait()

    # The console window closed during a transfer. Wine 8 ends the program together with its
    # console before the run ends by itself (its trace stops in the middle of a bank), so what is
    # checked here is what the panel sees: the port closed before a reset, and the program gone.
    panel = Panel(run, "--once", "--fault", "delay:150:always")
    env = run.own_display()
    proc = run.console_window(env, ["calvera-cli.exe", "--port", "COM5", "--power-prompts", "none"])
    check("the transfer under way in a console window", wait_until(lambda: "OPD bank 1 " in panel.log()),
          panel.log()[-300:])
    closed = subprocess.run(["timeout", "60", run.wine, console_close, "calvera-cli"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    check("the console window closed", closed == 0, closed)
    check("the panel saw the port closed before a reset", panel.wait() == 1 and
          "the host closed the port before a reset" in panel.log(), panel.log()[-300:])
    try:
        proc.wait(timeout=WAIT_S)
    except subprocess.TimeoutExpired:
        check("the program ended with its window", False)


PORTS_CLASS = "{4D36E978-E325-11CE-BFC1-08002BE10318}"  # device setup class of serial ports
USB_ADAPTER = r"HKLM\System\CurrentControlSet\Enum\USB\VID_0403&PID_6001\A1B2C3"


def scenario_list_ports(run):
    """COM5 mapped through the registry is listed; nothing is opened."""
    panel = Panel(run)
    os.remove(panel.link)  # only the registry names the port here

    def reg(*args):
        subprocess.run(["timeout", "60", run.wine, "reg"] + list(args), env=run.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def restart_wine():
        # The registry's Ports are read when Wine starts. The lasting server must not hold the
        # test's output (ctest would wait for it).
        quiet = dict(env=run.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["timeout", "60", "wineserver", "-k"], **quiet)
        subprocess.run(["timeout", "60", "wineserver", "-w"], **quiet)
        # As scripts/wine-env.sh starts it: in the foreground of this session, so that no COM
        # port on a pseudo-terminal becomes its controlling terminal (its hangup makes the server
        # dump all its objects).
        server = subprocess.Popen(["wineserver", "-f", "-p"], **quiet)
        wait_until(lambda: os.path.exists("/proc/%d/cwd/socket" % server.pid) or server.poll() is not None, 10)
        subprocess.run(["timeout", "60", run.wine, "cmd", "/c", "exit"], **quiet)

    # COM5 and COM12 mapped through the registry; COM12 is a USB serial adapter device setup knows.
    reg("add", r"HKLM\Software\Wine\Ports", "/v", "COM5", "/d", panel.port, "/f")
    reg("add", r"HKLM\Software\Wine\Ports", "/v", "COM12", "/d", panel.port, "/f")
    for name, value in (("ClassGUID", PORTS_CLASS), ("DeviceDesc", "USB Serial Port"),
                        ("FriendlyName", "USB Serial Port (COM12)")):
        reg("add", USB_ADAPTER, "/v", name, "/d", value, "/f")
    reg("add", USB_ADAPTER, "/v", "HardwareID", "/t", "REG_MULTI_SZ", "/d", r"USB\VID_0403&PID_6001", "/f")
    reg("add", USB_ADAPTER + r"\Device Parameters", "/v", "PortName", "/d", "COM12", "/f")
    restart_wine()
    try:
        status, out, err = run.run("list", ["calvera-cli.exe", "--list-ports"])
        check("exit status 0", status == 0, (status, err))
        check("COM5 listed", any(line.split(" ")[0] == "COM5" for line in out.splitlines()), out)
        check("COM12 with its friendly name", "COM12            USB Serial Port (COM12)\n" in out, out)
        numbers = [int(line.split(" ")[0][3:]) for line in out.splitlines() if re.match(r"COM\d+", line)]
        check("in the order of their numbers", numbers == sorted(numbers), out)
        check("nothing opened: the panel saw no host", "bytes received" not in panel.log() and
              panel.proc.poll() is None, panel.log())
    finally:
        reg("delete", r"HKLM\Software\Wine\Ports", "/v", "COM5", "/f")
        reg("delete", r"HKLM\Software\Wine\Ports", "/v", "COM12", "/f")
        reg("delete", USB_ADAPTER, "/f")
        for name in ("com5", "com12"):  # the links Wine made for the mapped ports
            link = os.path.join(run.env["WINEPREFIX"], "dosdevices", name)
            if os.path.lexists(link):
                os.remove(link)
        restart_wine()


def scenario_bad_port(run):
    """A port name that does not exist: the run's message and the system's reason, exit status 2."""
    run.make_images()
    for port in ("COM7", "COM12"):
        status, out, err = run.run("cli-" + port, ["calvera-cli.exe", "--port", port, "--power-prompts", "none"])
        check("%s: exit status 2" % port, status == 2, status)
        check("%s: the open failure in the log" % port, "Failed to open %s port.\n" % port in out, out)
        # The system's own text (FormatMessage; Wine: "File not found."), then the hint.
        check("%s: the system's reason" % port, re.search(r"calvera-cli: cannot open %s: \S.*\n" % port, err)
              is not None and "calvera-cli: no such port: " in err, err)
        check("%s: where the names are" % port, "see --list-ports for the serial ports of this machine" in err, err)


def scenario_check_identify(run):
    """--check and --identify end as on Linux: the Linux calvera-cli is run on the same folder."""
    run.make_images()
    host_cli = os.path.join(run.host_build, "tools", "calvera-cli", "calvera-cli")

    def both_check(what, want, part):
        host = subprocess.run([host_cli, "--check", "--folder", run.dir], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        status, out, err = run.run("check", ["calvera-cli.exe", "--check"])
        check("--check, %s: exit status %d as on Linux" % (what, want), status == want == host.returncode,
              (status, host.returncode, out, err))
        check("--check, %s: %s" % (what, part.strip()), part in out, out)

    both_check("sound folder", 0, "result       sound\n")
    with open(os.path.join(run.dir, "SYSTEM", "OSCORE.BIN"), "r+b") as f:
        f.seek(100)
        byte = f.read(1)
        f.seek(100)
        f.write(bytes([byte[0] ^ 0x40]))
    both_check("a broken core", 8, "result       faults found\n")
    run.make_images()

    panel = Panel(run, "--once")
    status, out, err = run.run("identify", ["calvera-cli.exe", "--port", "COM5", "--power-prompts", "none",
                                            "--identify"])
    check("--identify: exit status 0", status == 0, (status, err))
    check("--identify: the identification and what a recovery would send",
          "identification: QRV50008\n" in out and "recovery: 4 banks (3 OS core, 1 initial loader)" in out, out)
    check("--identify: nothing written, the panel reset", panel.wait() == 1 and
          "reset without complete download" in panel.log() and "OPD" not in panel.log(), panel.log()[-300:])


def scenario_bench(run):
    """Two panels, on COM5 and COM12, recovered at once by one calvera-cli.exe: each run a process of
    its own, every line with its port, the table at the end, one record per run."""
    run.make_images()
    panels = {"COM5": Panel(run, "--once", com="com5", name="panel-com5"),
              "COM12": Panel(run, "--once", com="com12", name="panel-com12")}
    run.links.append(panels["COM12"].link)
    status, out, err = run.run("bench", ["calvera-cli.exe", "--port", "COM5", "--port", "COM12", "--power-prompts",
                                         "none", "--record", "runs.jsonl"])
    check("both recovered: exit status 0", status == 0, (status, err))
    records = [json.loads(line) for line in read(os.path.join(run.dir, "runs.jsonl")).splitlines() if line]
    check("two records", len(records) == 2, records)
    for com, panel in panels.items():
        check(com + ": its lines carry its port", com + "  Sending Data No. 0\n" in out and
              com + "  Transfer completed.\n" in out, out)
        row = [line.split() for line in out.splitlines() if line.startswith(com + " ")][-1:]
        check(com + ": its row of the table", row and row[0][1:4] == ["QRV50008", "completed", "completed"] and
              row[0][-1] == "0", row)
        check(com + ": panel reset after a complete download", panel.wait() == 0, panel.log()[-300:])
        expect_flash(run, panel)
        rec = [r for r in records if r.get("port") == com]
        check(com + ": its record", len(rec) == 1 and rec[0].get("outcome") == "completed" and
              rec[0].get("exit_status") == 0 and rec[0].get("identification") == "QRV50008", rec)
        if rec:
            with open(os.path.join(run.dir, "SYSTEM", "OSCORE.BIN"), "rb") as f:
                core = hashlib.sha256(f.read()).hexdigest()
            check(com + ": the OS core's SHA-256 in the record",
                  any(i.get("role") == "os-core" and i.get("sha256") == core for i in rec[0].get("images", [])), rec)

    # Ctrl-C in the bench's console: each member (a process group of its own) gets a Ctrl-Break
    # from the bench and stops at its next safe point; both are recorded.
    panels = {"COM5": Panel(run, "--once", "--fault", "delay:900:always", com="com5", name="slow-com5"),
              "COM12": Panel(run, "--once", "--fault", "delay:900:always", com="com12", name="slow-com12")}
    console = Console(run, ["calvera-cli.exe", "--port", "COM5", "--port", "COM12", "--power-prompts", "none",
                            "--record", "interrupted.jsonl"], run.env)
    check("the bench on a console: both runs in their banks",
          console.pump(lambda c: all(re.search(com + r" +Sending Data No\. 1", c.text()) for com in panels)),
          console.text()[-800:])
    console.key(b"\x03")
    console.pump()
    text = console.text()
    check("Ctrl-C: the bench ends with 130", console.status == EXIT_INTERRUPTED_TRANSFER, (console.status, text[-800:]))
    records = [json.loads(line) for line in read(os.path.join(run.dir, "interrupted.jsonl")).splitlines() if line]
    for com, panel in panels.items():
        check(com + ": interrupted, the port closed",
              re.search(com + r" +calvera-cli: interrupted by (Ctrl-Break|the bench's stop \(Ctrl-C at the bench\)) in "
                        r"the download phase", text.replace("\n", "")) is not None, text[-800:])
        check(com + ": the panel saw the port closed before a reset", panel.wait() == 1 and
              "the host closed the port before a reset" in panel.log(), panel.log()[-300:])
        check(com + ": recorded with 130", [r.get("exit_status") for r in records if r.get("port") == com] == [130],
              records)
def scenario_folder_faults(run):
    """Two rows of the folder-fault table with calvera-cli.exe: names in another letter case (found, as
    Windows finds every file) and a folder path of 250 characters (beyond what the file calls take:
    refused by name, with its length and the limit). --check and a recovery agree in both."""
    run.make_images()
    system = os.path.join(run.dir, "SYSTEM")
    os.rename(os.path.join(system, "OSCORE.BIN"), os.path.join(system, "oscore.bin"))
    os.rename(os.path.join(system, "ILOADER.BIN"), os.path.join(system, "Iloader.Bin"))
    status, out, err = run.run("check-case", ["calvera-cli.exe", "--check"])
    check("letter case: --check says sound", status == 0 and "result       sound\n" in out, (status, out, err))
    panel = Panel(run, "--once")
    status, out, err = run.run("recover-case", ["calvera-cli.exe", "--port", "COM5", "--power-prompts", "none"])
    check("letter case: the recovery ends with 0", status == 0, (status, err))
    os.rename(os.path.join(system, "oscore.bin"), os.path.join(system, "OSCORE.BIN"))
    os.rename(os.path.join(system, "Iloader.Bin"), os.path.join(system, "ILOADER.BIN"))
    expect_flash(run, panel)

    run.make_images()
    deep = run.dir
    while len(windows_path(deep)) < 250:
        deep = os.path.join(deep, "d" * max(1, min(40, 250 - len(windows_path(deep)) - 1)))
    os.makedirs(deep, exist_ok=True)
    shutil.copytree(system, os.path.join(deep, "SYSTEM"))
    folder = windows_path(deep)
    # The folder and "SYSTEM\\targets.txt", joined by calvera-cli's separator.
    table_length = len(folder) + 1 + len("SYSTEM\\targets.txt")
    said = "SYSTEM\\targets.txt has %d characters; at most 259 can be opened" % table_length
    status, out, err = run.run("check-long", ["calvera-cli.exe", "--check", "--folder", folder])
    check("long folder (%d characters): --check refuses the table by name, length and limit" % len(folder),
          status == 8 and said in out and "the path " + folder in out, (status, out, err))
    panel = Panel(run, "--once")
    status, out, err = run.run("recover-long", ["calvera-cli.exe", "--port", "COM5", "--power-prompts", "none",
                                                "--folder", folder])
    check("long folder: the recovery refuses it the same way", status == 8 and said in err, (status, err))
    panel.proc.terminate()
    panel.wait()
    check("long folder: the panel received nothing", "MID" not in panel.log() and "OPD" not in panel.log(),
          panel.log()[-300:])


def scenario_names(run):
    """Names as a Windows technician gives them: a program folder whose name is outside the ANSI code
    page ("Łódź serwis", the current folder and --folder, --check, --json and a recovery), COM names
    checked with the name meant (a usage error, nothing opened), "/?" as the help, and a help that
    fits an 80-column console and names only Windows endings."""
    run.make_images()
    env = dict(run.env)
    env["LC_ALL"] = "C.UTF-8"  # the Unix side hands Wine the names as UTF-8
    folder = os.path.join(run.dir, "Łódź serwis")
    shutil.copytree(os.path.join(run.dir, "SYSTEM"), os.path.join(folder, "SYSTEM"))
    for name in ("calvera-cli.exe", "calvera-image.exe", "Lorvex.dll"):
        shutil.copy(os.path.join(run.dir, name), folder)
    status, out, err = run.run("check-here", ["calvera-cli.exe", "--check"], env=env, cwd=folder)
    check("non-ANSI folder, the current one: --check says sound", status == 0 and "result       sound\n" in out
          and windows_path(folder) + "\\SYSTEM\\targets.txt: 1 target line" in out, (status, out, err))
    status, out, err = run.run("check-json", ["calvera-cli.exe", "--check", "--json", "--folder",
                                              windows_path(folder)], env=env)
    try:
        document = json.loads(out)
    except ValueError:
        document = {}
    check("non-ANSI folder: --json is UTF-8 and names it", status == 0 and
          document.get("folder", "").startswith(windows_path(folder)), (status, out, err))
    status, out, err = run.run("image-info", ["calvera-image.exe", "verify",
                                              windows_path(os.path.join(folder, "SYSTEM", "OSCORE.BIN"))], env=env)
    check("non-ANSI folder: calvera-image.exe opens the image", status == 0, (status, out, err))
    panel = Panel(run, "--once")
    status, out, err = run.run("recover-here", ["calvera-cli.exe", "--port", "COM5", "--power-prompts", "none",
                                                "--record", "runs.jsonl", "--trace", "run.trace"], env=env, cwd=folder)
    check("non-ANSI folder: the recovery from it ends with 0", status == 0, (status, err))
    expect_flash(run, panel)
    try:
        with open(os.path.join(folder, "runs.jsonl"), encoding="utf-8") as f:
            record = json.loads(f.readline())
    except (OSError, ValueError) as e:
        record = {"error": str(e)}
    paths = [image.get("path", "") for image in record.get("images", [])]
    check("non-ANSI folder: the record is UTF-8 and names the images there",
          len(paths) == 2 and all("Łódź serwis" in p for p in paths), record)
    # --json runs the bench: a member process started from that folder, with the same names.
    panel = Panel(run, "--once")
    status, out, err = run.run("recover-json", ["calvera-cli.exe", "--port", "COM5", "--power-prompts", "none",
                                                "--json"], env=env, cwd=folder)
    try:
        runs = json.loads(out).get("runs", [])
    except ValueError:
        runs = []
    check("non-ANSI folder: a bench member run from it completes", status == 0 and len(runs) == 1, (status, out, err))
    expect_flash(run, panel)

    # A name of the table one letter off: the file meant, and the system's own reason (FormatMessage).
    with open(os.path.join(folder, "SYSTEM", "targets.txt"), "w") as f:
        f.write("* ILOADER.BIN OSCORE.BN\n")
    status, out, err = run.run("check-typo", ["calvera-cli.exe", "--check"], env=env, cwd=folder)
    check("a name one letter off: the file meant, in the system's words", status == 8 and
          "\\SYSTEM\\OSCORE.BN: not found (cannot be opened: " in out and "did you mean OSCORE.BIN?" in out and
          "No such file or directory" not in out, (status, out))

    for port, said in (("COM 3", '--port "COM 3" is no COM name; did you mean COM3?\n'),
                       ("3", '--port "3" is no COM name; did you mean COM3?\n'),
                       ("COM257", '--port "COM257": COM ports are numbered 1 to 256 (COM1 to COM256)\n')):
        status, out, err = run.run("port", ["calvera-cli.exe", "--port", port, "--power-prompts", "none"])
        check("--port %r: a usage error with the name meant" % port, status == 1 and said in err and
              "Transfer failed." not in out + err, (status, out, err))

    status, out, err = run.run("help", ["calvera-cli.exe", "/?"])
    check("/?: the help", status == 0 and out.startswith("usage: calvera-cli "), (status, out[:200], err))
    wide = [line for line in out.splitlines() if len(line) > 79]
    check("the help fits 80 columns", not wide, wide)
    check("the help names only Windows endings", all(t not in out for t in ("SIGTERM", "SIGHUP", "SIGQUIT", "143")),
          out[-600:])
    for tool in ("calvera-image.exe", "calvera-decode.exe"):
        shutil.copy(os.path.join(run.program_dir, tool), run.dir)
        status, out, err = run.run("help", [tool, "/?"])
        check("%s /?: the help, 80 columns" % tool, status == 0 and out.startswith("usage: ") and
              all(len(line) <= 79 for line in out.splitlines()), (status, out, err))


def windows_path(path):
    """A Linux path as Wine's programs see it (drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def scenario_image(run):
    """calvera-image.exe says and ends what the Linux calvera-image says and ends, on sound and broken files."""
    run.make_images()
    system = os.path.join(run.dir, "SYSTEM")
    with open(os.path.join(system, "OSCORE.BIN"), "rb") as f:
        core = bytearray(f.read())
    broken = {"BODY.BIN": core[:100] + bytes([core[100] ^ 0x40]) + core[101:],  # body check fails
              "HEADER.BIN": bytes([core[0] ^ 1]) + core[1:],                   # header CRC fails
              "SHORT.BIN": core[:20]}                                           # no whole header
    for name, data in broken.items():
        with open(os.path.join(system, name), "wb") as f:
            f.write(bytes(data))
    cases = [("OSCORE.BIN", 0), ("ILOADER.BIN", 0), ("BODY.BIN", 1), ("HEADER.BIN", 1), ("SHORT.BIN", 1),
             ("MISSING.BIN", 2)]
    for name, want in cases:
        for command in ("info", "verify"):
            path = "SYSTEM/" + name
            host = subprocess.run([run.host_image, command, path], cwd=run.dir, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            status, out, err = run.run("image", ["calvera-image.exe", command, path])
            check("%s %s: exit status %d as on Linux" % (command, name, want), status == want == host.returncode,
                  (status, host.returncode, err))
            if name == "MISSING.BIN":
                # A file that cannot be opened: the same message with the system's own reason, as
                # calvera-cli.exe gives it (FormatMessage; Wine: "File not found"), not the C library's.
                opening = "calvera-image: cannot open %s: " % path
                check("%s %s: the message as on Linux, the reason in the system's words" % (command, name),
                      out == host.stdout.decode() and host.stderr.decode().startswith(opening) and
                      re.fullmatch(re.escape(opening) + r"\S[^\n]*[^.\n]\n", err) is not None and
                      "No such file or directory" not in err, (out, err, host.stdout, host.stderr))
            else:
                check("%s %s: the same text as on Linux" % (command, name),
                      (out, err) == (host.stdout.decode(), host.stderr.decode()), (out, err, host.stdout, host.stderr))
    status, out, err = run.run("image", ["calvera-image.exe", "verify"])
    check("usage error: exit status 2", status == 2, status)


# The modem-line rig in the host tree (tests/line), built for both kinds of Wine process.
RIG_DIR = os.path.join("tests", "line", "rig")

# Exit status of a run that Ctrl-C ends during a transfer: that of calvera-cli on Linux.
EXIT_INTERRUPTED_TRANSFER = 130

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SCENARIOS = {"recover": scenario_recover, "status_line": scenario_status_line, "interrupt": scenario_interrupt,
             "list_ports": scenario_list_ports, "bad_port": scenario_bad_port, "image": scenario_image,
             "check_identify": scenario_check_identify, "bench": scenario_bench,
             "folder_faults": scenario_folder_faults, "names": scenario_names}


def main():
    global scenario
    global console_close
    scenario, program_dir, host_build, out_dir, console_close = sys.argv[1:6]
    program_dir = os.path.abspath(program_dir)
    for needed in ("tools/calvera-panel/calvera-panel", "tools/calvera-image/calvera-image",
                   os.path.join(RIG_DIR, "lib", "i386-linux-gnu", "libcalvera_line_rig.so"),
                   os.path.join(RIG_DIR, "lib", "x86_64-linux-gnu", "libcalvera_line_rig.so")):
        if not os.path.isfile(os.path.join(host_build, needed)):
            log("FAIL: %s missing: build the host tree first" % os.path.join(host_build, needed))
            return 1
    run = Run(program_dir, os.path.abspath(host_build), os.path.abspath(out_dir))
    probe = subprocess.run(["timeout", "60", run.wine, os.path.join(program_dir, "calvera-cli.exe"), "--version"],
                           env=run.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    said = probe.stdout.decode(errors="replace")
    if any(t in said for t in ("Exec format error", "Application could not be started",
                               "failed to map the shared user data")):
        log("skipped: Wine cannot start 32-bit programs on this machine: " + said)
        return 77
    try:
        SCENARIOS[scenario](run)
    finally:
        run.cleanup()
    log("passed" if not failures else "%d check(s) failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
