"""A program folder with SYSTEM/targets.txt and two image files packed by calvera-image, for the
Python rigs that run the built tools (tests/line/cli_line_test.py, tests/vm/vm_rig.py)."""

import os
import subprocess


def make_folder(image_tool, folder, core_body, loader_body):
    """FOLDER/SYSTEM with OSCORE.BIN (word sum, flags 1) and ILOADER.BIN packed from the bodies,
    and a table whose one line names them for any target."""
    system = os.path.join(folder, "SYSTEM")
    os.makedirs(system)
    for name, kind, body, flags in (("OSCORE.BIN", "oscore", core_body, "1"),
                                    ("ILOADER.BIN", "iloader", loader_body, "0")):
        body_path = os.path.join(folder, name + ".body")
        with open(body_path, "wb") as f:
            f.write(body)
        subprocess.run([image_tool, "pack", "--kind", kind, "--load-address", "8C000000", "--entry-offset", "40",
                        "--flags", flags, body_path, os.path.join(system, name)], check=True,
                       stdout=subprocess.DEVNULL)
        os.remove(body_path)
    with open(os.path.join(system, "targets.txt"), "w") as f:
        f.write("* ILOADER.BIN OSCORE.BIN\n")
