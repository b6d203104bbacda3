#!/usr/bin/env python3
"""The host tools on real kernel serial drivers: a Debian kernel under QEMU (TCG) with an FTDI FT232
on xHCI (/dev/ttyUSB0, ftdi_sio) and a 16550A (/dev/ttyS1, 8250), each served on the host by a
calvera-panel on a pseudo-terminal. The modem-line rig (tests/line) is preloaded into QEMU: the
guest's drivers read CTS from the rig's state files, which this script writes.

  vm_rig.py run    --build BUILD_DIR --results FILE [--cache DIR]   boot once, run every scenario
  vm_rig.py check  --results FILE SCENARIO                          one scenario's result (ctest)

CALVERA_VM_ONLY=A,B runs only those scenarios (while working on one); CALVERA_VM_KEEP=1 keeps the
work folder (initramfs, panels' logs and dumps); the guest's console goes to vm-console.log beside
the results file.

`run` downloads Debian's kernel package and busybox-static with `apt-get download` into the cache
(default BUILD_DIR/tests/vm/cache; CALVERA_VM_CACHE overrides), unpacks them with dpkg-deb, builds
an initramfs with calvera-cli (and its shared libraries from ldd), the image folders and the guest's
scenario script (guest_scenarios.sh), and boots it. The guest asks the host for what only the host
can do by a console line "@@vm request WHAT ARG..." and waits for the answer line; it reports
"@@vm result NAME pass|fail|skip DETAIL" and calvera-cli's lines as "@@vm said NAME TEXT".
Exit status: 0 the guest ran (whatever the scenarios' results), 77 this machine cannot run the VM
(the reason on stdout, and in the results file for `check`), 1 the rig failed.
"""
import argparse
import glob
import json
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from image_folder import make_folder  # noqa: E402

SKIP = 77
BOOT_LIMIT_S = 60        # from QEMU's start to the guest's first line of its own
GUEST_LIMIT_S = int(os.environ.get("CALVERA_VM_LIMIT_S", "240"))  # the whole guest run
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]
HERE = os.path.dirname(os.path.abspath(__file__))


def log(text):
    print("[vm] " + text, flush=True)


# ---------------------------------------------------------------- preparing the guest

def kernel_package():
    out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.search(r"Depends: (linux-image-[0-9][^ ]*-amd64)$", line.strip())
        if m:
            return m.group(1)
    return None


def fetch(cache, package, members=None):
    """The unpacked package under cache/PACKAGE (downloaded once); `members`: only the paths that
    match these patterns (tar wildcards), else all of it."""
    target = os.path.join(cache, package)
    if os.path.isfile(os.path.join(target, ".unpacked")):
        return target
    os.makedirs(cache, exist_ok=True)
    for old in glob.glob(os.path.join(cache, package + "_*.deb")):
        os.remove(old)
    got = subprocess.run(["apt-get", "download", package], cwd=cache, capture_output=True, text=True)
    debs = glob.glob(os.path.join(cache, package + "_*.deb"))
    if got.returncode != 0 or not debs:
        raise RuntimeError("apt-get download %s failed: %s" % (package, got.stderr.strip()[-300:]))
    shutil.rmtree(target, ignore_errors=True)
    if members is None:
        subprocess.run(["dpkg-deb", "-x", debs[0], target], check=True)
    else:
        os.makedirs(target)
        tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", debs[0]], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", target, "--wildcards"] + members, stdin=tar.stdout, check=True)
        tar.stdout.close()
        if tar.wait() != 0:
            raise RuntimeError("dpkg-deb could not read %s" % debs[0])
    os.remove(debs[0])
    open(os.path.join(target, ".unpacked"), "w").close()
    return target


def copy_with_libraries(program, root, dest):
    """`program` at `dest` in the guest, and its shared libraries at their own paths."""
    os.makedirs(os.path.dirname(root + dest), exist_ok=True)
    shutil.copy2(program, root + dest)
    if shutil.which("strip"):  # the debug sections only make the initramfs slower to unpack
        subprocess.run(["strip", "--strip-debug", root + dest], check=False)
    out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            lib = m.group(1)
            os.makedirs(os.path.dirname(root + lib), exist_ok=True)
            shutil.copy2(os.path.realpath(lib), root + lib)


def build_initramfs(work, kernel_dir, busybox_dir, tools, image_tool):
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    for d in ("bin", "sbin", "proc", "sys", "dev", "tmp", "etc", "modules", "img", "root"):
        os.makedirs(os.path.join(root, d))
    shutil.copy2(os.path.join(busybox_dir, "bin", "busybox"), os.path.join(root, "bin", "busybox"))
    try:  # the console for init's first lines; without root the init opens it after devtmpfs is up
        os.mknod(os.path.join(root, "dev", "console"), 0o600 | stat.S_IFCHR, os.makedev(5, 1))
    except OSError:
        pass
    release = os.listdir(os.path.join(kernel_dir, "lib", "modules"))[0]
    for name in MODULES:
        found = glob.glob(os.path.join(kernel_dir, "lib", "modules", release, "kernel", "**", name + ".ko*"),
                          recursive=True)
        if not found:
            raise RuntimeError("kernel module %s not in the package" % name)
        shutil.copy2(found[0], os.path.join(root, "modules", os.path.basename(found[0])))
    copy_with_libraries(tools["cli"], root, "/bin/calvera-cli")
    copy_with_libraries(tools["decode"], root, "/bin/calvera-decode")
    # Two folders: three banks of a core and a loader (a recovery at 115200), and a small pair that
    # a recovery at 9600 bit/s sends in a few seconds.
    big_core = bytes(((i // 7) if i % 97 < 60 else (i * 2654435761 >> 13)) & 0xFF for i in range(2 * 65536 + 5000))
    big_loader = bytes((i * 7 + 3) & 0xFF for i in range(6000))
    small_core = bytes((i // 64) & 0xFF for i in range(8000))
    small_loader = bytes((i // 32) & 0xFF for i in range(1000))
    make_folder(image_tool, os.path.join(root, "img", "big"), big_core, big_loader)
    make_folder(image_tool, os.path.join(root, "img", "small"), small_core, small_loader)
    with open(os.path.join(root, "etc", "passwd"), "w") as f:
        f.write("root:x:0:0:root:/root:/bin/sh\ntech:x:1000:1000:technician:/tmp:/bin/sh\n")
    with open(os.path.join(root, "etc", "group"), "w") as f:
        f.write("root:x:0:\ndialout:x:20:\ntech:x:1000:\n")
    shutil.copy2(os.path.join(HERE, "guest_scenarios.sh"), os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    image = os.path.join(work, "initramfs.cpio")
    files = subprocess.run("find . | sort", shell=True, cwd=root, capture_output=True, check=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=files, stdout=out, check=True)
    kernel = glob.glob(os.path.join(kernel_dir, "boot", "vmlinuz-*"))[0]
    return kernel, image, {"big": os.path.join(root, "img", "big", "SYSTEM"),
                           "small": os.path.join(root, "img", "small", "SYSTEM")}


# ---------------------------------------------------------------- the host side of the lines

class Panel:
    """A calvera-panel on a pseudo-terminal, and the rig's state file of its line."""

    def __init__(self, exe, work, name, state_dir, extra):
        self.name = name
        self.dump = os.path.join(work, "dump-" + name)
        self.err_path = os.path.join(work, "panel-%s.err" % name)
        self.proc = subprocess.Popen([exe, "--pty", "--dump", self.dump] + extra, stdout=subprocess.PIPE,
                                     stderr=open(self.err_path, "wb"))
        line = self.proc.stdout.readline().decode().strip()
        if not line.startswith("port: /dev/pts/"):
            raise RuntimeError("calvera-panel named no port: %r" % line)
        self.pty = line[len("port: "):]
        self.state = os.path.join(state_dir, self.pty[len("/dev/pts/"):])
        self.set_cts(True)
        self.mark = 0

    def set_cts(self, on):
        with open(self.state, "w") as f:
            f.write("1" if on else "0")

    def power(self, on):
        self.proc.send_signal(signal.SIGUSR1 if on else signal.SIGUSR2)

    def log(self):
        try:
            with open(self.err_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Monitor:
    def __init__(self, path):
        self.path = path

    def command(self, text):
        deadline = time.monotonic() + 10
        while True:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(self.path)
                break
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        s.settimeout(5)
        s.sendall((text + "\n").encode())
        reply = b""
        try:
            # The banner's prompt, then the command's output and the next prompt.
            while reply.count(b"(qemu)") < 2:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        except socket.timeout:
            pass
        s.close()
        return reply.decode(errors="replace")


def flash_same(panel, sources, count_before, limit_s=10):
    """Waits for the panel's dump after its next recovery; 'same' or what differs."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if panel.log().count("dump: oscore.bin") > count_before:
            break
        time.sleep(0.05)
    else:
        return "no-dump"
    for dumped, source in (("oscore.bin", "OSCORE.BIN"), ("iloader.bin", "ILOADER.BIN")):
        try:
            a = open(os.path.join(panel.dump, dumped), "rb").read()
            b = open(os.path.join(sources, source), "rb").read()
        except OSError as e:
            return "unreadable:" + str(e).replace(" ", "_")
        if a != b:
            return "differs:%s(%d/%d_bytes)" % (source, len(a), len(b))
    return "same"


# ---------------------------------------------------------------- run

def skip(results_path, reason):
    log("SKIP: " + reason)
    with open(results_path, "w") as f:
        json.dump({"skipped": reason}, f)
    return SKIP


def on_terminate(signum, frame):
    raise RuntimeError("stopped by signal %d" % signum)


def run(args):
    signal.signal(signal.SIGTERM, on_terminate)
    build = os.path.abspath(args.build)
    results_path = os.path.abspath(args.results)
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        return skip(results_path, "qemu-system-x86_64 not found (scripts/setup.sh installs qemu-system-x86)")
    for tool in ("cpio", "apt-get", "dpkg-deb", "ldd"):
        if shutil.which(tool) is None:
            return skip(results_path, "%s not found" % tool)
    tools = {
        "cli": os.path.join(build, "tools", "calvera-cli", "calvera-cli"),
        "decode": os.path.join(build, "tools", "calvera-decode", "calvera-decode"),
        "panel": os.path.join(build, "tools", "calvera-panel", "calvera-panel"),
        "image": os.path.join(build, "tools", "calvera-image", "calvera-image"),
    }
    rig = os.path.join(build, "tests", "line", "rig", "lib", "x86_64-linux-gnu", "libcalvera_line_rig.so")
    for path in list(tools.values()) + [rig]:
        if not os.path.isfile(path):
            log("FAIL: %s is not built" % path)
            return 1
    cache = args.cache or os.environ.get("CALVERA_VM_CACHE") or os.path.join(build, "tests", "vm", "cache")
    started = time.monotonic()
    for attempt in (1, 2):
        package = kernel_package()
        if package is None:
            return skip(results_path, "apt-cache names no versioned package behind linux-image-amd64")
        try:
            # The kernel and the USB-serial modules only (the whole package unpacks to 400 MB).
            kernel_dir = fetch(cache, package, ["./boot/vmlinuz-*"] +
                               ["*/%s.ko*" % name for name in MODULES])
            busybox_dir = fetch(cache, "busybox-static")
            break
        except (RuntimeError, subprocess.CalledProcessError) as e:
            if attempt == 2 or os.geteuid() != 0:
                return skip(results_path, "the guest's packages could not be had: %s" % e)
            # Package lists older than the archive name versions it no longer serves: read them
            # anew once (as scripts/setup.sh does) and ask again which kernel to take.
            log("apt-get download failed (%s); reading the package lists anew" % e)
            subprocess.run(["apt-get", "update", "-qq"], capture_output=True)
    log("packages ready in %.1f s (%s, busybox-static; cache %s)" % (time.monotonic() - started, package, cache))

    work = tempfile.mkdtemp(prefix="calvera-vm-")
    panels = []
    qemu_proc = None
    try:
        kernel, initramfs, sources = build_initramfs(work, kernel_dir, busybox_dir, tools, tools["image"])
        log("initramfs %d KB, built at %.1f s" % (os.path.getsize(initramfs) // 1024, time.monotonic() - started))
        state_dir = os.path.join(work, "lines")
        os.makedirs(state_dir)
        # The FT232's panel delays its answer to bank 1's command, so that the adapter can be pulled
        # while that bank is under way (the model moves data at emulation speed).
        usb = Panel(tools["panel"], work, "usb", state_dir, ["--fault", "delay:2500:OPD:bank=1:always"])
        uart = Panel(tools["panel"], work, "uart", state_dir, [])
        panels = [usb, uart]
        by_name = {"usb": usb, "uart": uart}
        monitor_path = os.path.join(work, "monitor.sock")
        env = dict(os.environ)
        env["LD_PRELOAD"] = rig
        env["CALVERA_LINE_STATE_DIR"] = state_dir
        command = [qemu, "-accel", "tcg", "-m", "256", "-nodefaults", "-no-reboot", "-display", "none",
                   "-kernel", kernel, "-initrd", initramfs,
                   "-append", "console=ttyS0,115200 loglevel=4 panic=-1 rdinit=/init" +
                   (" vm_only=" + os.environ["CALVERA_VM_ONLY"] if os.environ.get("CALVERA_VM_ONLY") else ""),
                   "-serial", "stdio",
                   "-chardev", "serial,id=s1,path=%s" % uart.pty,
                   "-device", "isa-serial,chardev=s1,index=1",
                   "-device", "qemu-xhci,id=xhci",
                   "-chardev", "serial,id=c1,path=%s" % usb.pty,
                   "-device", "usb-serial,chardev=c1,id=ftdi",
                   "-monitor", "unix:%s,server,nowait" % monitor_path]
        qemu_proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env)
        monitor = Monitor(monitor_path)
        results, said, timings = {}, {}, {}
        console = open(os.path.join(os.path.dirname(results_path), "vm-console.log"), "wb")
        boot_at = time.monotonic()
        first_line_at = None
        buffer = b""
        done = False
        while not done:
            elapsed = time.monotonic() - boot_at
            if first_line_at is None and elapsed > BOOT_LIMIT_S:
                raise RuntimeError("the guest did not start its init within %d s" % BOOT_LIMIT_S)
            if elapsed > GUEST_LIMIT_S:
                raise RuntimeError("the guest did not finish within %d s" % GUEST_LIMIT_S)
            ready, _, _ = select.select([qemu_proc.stdout], [], [], 0.5)
            if not ready:
                if qemu_proc.poll() is not None:
                    break
                continue
            chunk = os.read(qemu_proc.stdout.fileno(), 65536)
            if not chunk:
                break
            console.write(chunk)
            console.flush()
            buffer += chunk
            while b"\n" in buffer:
                raw, buffer = buffer.split(b"\n", 1)
                line = raw.decode(errors="replace").rstrip("\r")
                if not line.startswith("@@vm "):
                    continue
                words = line.split(" ", 3)
                kind = words[1] if len(words) > 1 else ""
                if kind == "hello":
                    first_line_at = time.monotonic()
                    timings["boot_s"] = round(first_line_at - boot_at, 1)
                    log("guest up after %.1f s" % timings["boot_s"])
                elif kind == "result":
                    name = words[2]
                    verdict, _, detail = words[3].partition(" ")
                    results[name] = {"result": verdict, "detail": detail, "said": said.get(name, [])}
                    log("%s: %s %s" % (name, verdict, detail))
                elif kind == "said":
                    name = words[2]
                    said.setdefault(name, []).append(words[3] if len(words) > 3 else "")
                elif kind == "request":
                    answer = serve(line.split()[2:], by_name, monitor, sources)
                    qemu_proc.stdin.write((answer + "\n").encode())
                    qemu_proc.stdin.flush()
                elif kind == "done":
                    done = True
        console.close()
        timings["guest_s"] = round(time.monotonic() - boot_at, 1)
        timings["total_s"] = round(time.monotonic() - started, 1)
        if not done:
            raise RuntimeError("the guest stopped before it finished (console: vm-console.log)")
        with open(results_path, "w") as f:
            json.dump({"results": results, "timings": timings}, f, indent=1)
        log("guest done: %d scenarios in %.1f s (%.1f s in all)" % (len(results), timings["guest_s"],
                                                                   timings["total_s"]))
        return 0
    except Exception as e:  # the rig's own failure: the scenarios' checks then fail with it
        log("FAIL: %s" % e)
        with open(results_path, "w") as f:
            json.dump({"failed": str(e)}, f)
        return 1
    finally:
        if qemu_proc is not None and qemu_proc.poll() is None:
            qemu_proc.kill()
            qemu_proc.wait()
        for p in panels:
            p.stop()
        for p in panels:
            tail = p.log().splitlines()[-6:]
            log("panel %s (tail): %s" % (p.name, " | ".join(tail)))
        if not os.environ.get("CALVERA_VM_KEEP"):
            shutil.rmtree(work, ignore_errors=True)
        else:
            log("kept " + work)


def serve(words, panels, monitor, sources):
    """What the guest asked for; the answer is one word (or a few)."""
    what = words[0] if words else ""
    panel = panels.get(words[1]) if len(words) > 1 else None
    if what == "cts" and panel:
        panel.set_cts(words[2] == "on")
        return "ok"
    if what == "power" and panel:
        # The target switched: the panel's power and the CTS it drives.
        on = words[2] == "on"
        panel.power(on)
        panel.set_cts(on)
        return "ok"
    if what == "fresh" and panel:
        # A fresh boot monitor (a run before may have left the panel anywhere), CTS on.
        panel.power(False)
        time.sleep(0.1)
        panel.power(True)
        panel.set_cts(True)
        panel.mark = panel.log().count("dump: oscore.bin")
        panel.log_mark = len(panel.log())
        time.sleep(0.1)
        return "ok"
    if what == "flash" and panel:
        return flash_same(panel, sources[words[2]], panel.mark)
    if what == "heard" and panel:
        # What the panel heard since the last "fresh": its greetings.
        time.sleep(float(words[2]) if len(words) > 2 else 0)
        return "greetings=%d" % panel.log()[getattr(panel, "log_mark", 0):].count("HSK ")
    if what == "pull":
        return "ok" if "Error" not in monitor.command("device_del ftdi") else "failed"
    if what == "plug":
        return "ok" if "Error" not in monitor.command("device_add usb-serial,chardev=c1,id=ftdi") else "failed"
    return "unknown"


def check(args):
    try:
        with open(args.results) as f:
            data = json.load(f)
    except (OSError, ValueError):
        print("no results: the vm_boot test did not run (%s)" % args.results)
        return 1
    if "skipped" in data:
        print("SKIP: " + data["skipped"])
        return SKIP
    if "failed" in data:
        print("the rig failed: " + data["failed"])
        return 1
    r = data["results"].get(args.scenario)
    if r is None:
        print("the guest reported nothing for %s" % args.scenario)
        return 1
    print("%s: %s %s" % (args.scenario, r["result"], r["detail"]))
    for line in r["said"]:
        print("  calvera-cli: " + line)
    if r["result"] == "skip":
        return SKIP
    return 0 if r["result"] == "pass" else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["run", "check"])
    parser.add_argument("scenario", nargs="?")
    parser.add_argument("--build")
    parser.add_argument("--results", required=True)
    parser.add_argument("--cache")
    args = parser.parse_args()
    if args.mode == "run":
        return run(args)
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
