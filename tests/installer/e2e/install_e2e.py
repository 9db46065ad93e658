#!/usr/bin/python3
"""Installs and uninstalls Tessaroy with the built `install` program, pressing its buttons
from outside through the accessibility bus, in a sandbox of its own.

    install_e2e.py INSTALL_BINARY

The run happens in a private mount namespace: /opt, /var/lib, /home and /root are
replaced there by empty in-memory folders, and HOME and the XDG folders point into a
temporary folder, so neither the real install folder, the real registry hives nor a real
user's desktop or menu can be touched. Exit status 0 passed, 1 failed, 77 skipped (the
namespace cannot be made here).
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
# Where the installer puts things inside the sandbox.
INSTALL_DIR = "/opt/Tessaroy"
HKLM = "/var/lib/tessaroy/hklm.ini"
PAYLOADS = ["Tessaroy.exe", "misuc.dat", "readme.chm", "Tessaroy.xml"]
SCRIPT = "$$a$$.bat"

TEXT_A = "Install Now!      Tessaroy will be install on your computer, enjoy it"
TEXT_B = "I want to UNinstall!     Remove Tessaroy from your computer,really?"

# Gaps between presses, so each one is handled before the next arrives.
PRESS_GAP = 0.2


class Failure(Exception):
    pass


def log(*parts):
    print(*parts, flush=True)


# ---------------------------------------------------------------- host side


def namespace_command():
    """The unshare command that makes a private mount namespace, or None with a reason."""
    # A network namespace of its own keeps the X server's and the buses' abstract sockets
    # apart from any other X server on the machine.
    base = ["unshare", "--mount", "--net", "--propagation", "private"]
    if os.geteuid() != 0:
        base.append("--map-root-user")
    if shutil.which("unshare") is None:
        return None, "unshare is not installed"
    probe = subprocess.run(base + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        return None, "cannot make a mount namespace: " + probe.stderr.strip()
    return base, None


def host(binary):
    if not os.access(binary, os.X_OK):
        log("no installer binary at", binary)
        return 1
    command, reason = namespace_command()
    if command is None:
        log("SKIP:", reason)
        return SKIP
    top = os.path.realpath(tempfile.mkdtemp(prefix="tessaroy-e2e-"))
    try:
        # The sandbox hides /home and /root: the binary and this script travel inside.
        os.makedirs(os.path.join(top, "bin"))
        download = os.path.join(top, "bin", "install")
        shutil.copy2(binary, download)
        me = os.path.join(top, "bin", "install_e2e.py")
        shutil.copy2(os.path.abspath(__file__), me)
        return subprocess.run(command + ["/usr/bin/python3", me, "--sandbox", top]).returncode
    finally:
        shutil.rmtree(top, ignore_errors=True)


# ---------------------------------------------------------------- inside the namespace


def mount(*args):
    result = subprocess.run(["mount", *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise OSError("mount " + " ".join(args) + ": " + result.stderr.strip())


def hide_real_folders(top):
    """Empty in-memory folders over every place the installer could write for real; the
    sandbox's own folder stays in view even when it lies below one of them."""
    for folder in ["/opt", "/var/lib", "/home", "/root"]:
        if os.path.isdir(folder) and not top.startswith(folder + "/"):
            mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", folder)
    # The X server writes its compiled keymaps here.
    os.makedirs("/var/lib/xkb")
    # X servers elsewhere clear stale sockets of their display number here.
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    mount("-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix")


def sandbox_environment(top):
    home = os.path.join(top, "home")
    runtime = os.path.join(top, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = {
        "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        "XDG_RUNTIME_DIR": runtime,
        "LANG": "C.UTF-8",
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "ASAN_OPTIONS": "detect_leaks=0",
    }
    # Whatever the environment held of sudo or pkexec would send the shortcuts to the
    # invoking user's real folders: none of it passes.
    return env


def start_x(top, env):
    # -noreset: otherwise the server resets each time its last client leaves (the socket
    # probe below, the accessibility bus launcher) and the installer can meet it resetting.
    read_end, write_end = os.pipe()
    with open(os.path.join(top, "xvfb.log"), "wb") as xlog:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset", "-screen",
             "0", "1024x768x24"],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=xlog, stderr=xlog, env=env)
    os.close(write_end)
    with os.fdopen(read_end) as display:
        number = display.readline().strip()
    if not number or not accepts_clients("/tmp/.X11-unix/X" + number):
        server.kill()
        server.wait()
        raise Failure("Xvfb did not start; see xvfb.log")
    return server, ":" + number


def accepts_clients(path, timeout=10.0):
    """True once the X server's socket takes a connection."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(path)
                return True
            except OSError:
                time.sleep(0.05)
    return False


def show_log(top, name):
    path = os.path.join(top, name)
    if os.path.exists(path):
        with open(path, "rb") as f:
            log("----", name + "\n" + f.read().decode(errors="replace"))


def sandbox(top):
    try:
        hide_real_folders(top)
    except OSError as error:
        log("SKIP: cannot make the sandbox:", error)
        return SKIP
    env = sandbox_environment(top)
    os.chdir(top)
    server = None
    try:
        server, display = start_x(top, env)
        env["DISPLAY"] = display
        with open(os.path.join(top, "session.log"), "wb") as session:
            drive = subprocess.run(
                ["dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__),
                 "--drive", top],
                env=env, stdin=subprocess.DEVNULL, stdout=session, stderr=subprocess.STDOUT,
                timeout=90)
        with open(os.path.join(top, "session.log"), "rb") as session:
            sys.stdout.write(session.read().decode(errors="replace"))
        if drive.returncode != 0:
            show_log(top, "xvfb.log")
        return drive.returncode
    except (Failure, subprocess.TimeoutExpired) as error:
        log("FAIL:", error)
        show_log(top, "session.log")
        show_log(top, "xvfb.log")
        return 1
    finally:
        if server is not None:
            server.terminate()
            server.wait()


# ---------------------------------------------------------------- the driver, on the session bus


def wait_for(what, condition, timeout=30.0):
    end = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


class Wizard:
    """The running installer as the accessibility bus shows it."""

    def __init__(self, program, top):
        import pyatspi

        self.pyatspi = pyatspi
        self.output = open(os.path.join(top, "installer.log"), "ab")
        self.process = subprocess.Popen([program], stdin=subprocess.DEVNULL,
                                        stdout=self.output, stderr=self.output)
        self.app = wait_for("the installer on the accessibility bus", self.find_app)

    def find_app(self):
        if self.process.poll() is not None:
            raise Failure("the installer ended early with %d" % self.process.returncode)
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except Exception:  # an application that left the bus meanwhile
                continue
        return None

    def controls(self, role):
        found = []
        stack = [self.app]
        while stack:
            node = stack.pop()
            try:
                if node.getRole() == role:
                    found.append(node)
                stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
            except Exception:
                continue
        return found

    def control(self, role, name, *states):
        for node in self.controls(role):
            try:
                state = node.getState()
                if node.name == name and all(state.contains(s) for s in states):
                    return node
            except Exception:
                continue
        return None

    def button(self, name):
        p = self.pyatspi
        return wait_for("an enabled button " + repr(name),
                        lambda: self.control(p.ROLE_PUSH_BUTTON, name, p.STATE_SHOWING,
                                             p.STATE_ENABLED))

    def radio(self, name, *states):
        p = self.pyatspi
        return wait_for("the choice " + repr(name),
                        lambda: self.control(p.ROLE_RADIO_BUTTON, name, p.STATE_SHOWING, *states))

    def label(self, text, timeout=30.0):
        p = self.pyatspi
        return wait_for("the status " + repr(text),
                        lambda: self.control(p.ROLE_LABEL, text, p.STATE_SHOWING), timeout)

    def press(self, node):
        """A push button's press action; it clicks the button as a user would."""
        node.queryAction().doAction(0)
        time.sleep(PRESS_GAP)

    def click(self, node):
        """A mouse click in the middle of a control. A choice's own action only toggles it,
        which would pass over the handler of a user's click."""
        box = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        self.pyatspi.Registry.generateMouseEvent(box.x + box.width // 2,
                                                 box.y + box.height // 2, "b1c")
        time.sleep(PRESS_GAP)

    def ended(self, timeout=15.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("the installer did not end after its last page")


def check(condition, message):
    if not condition:
        raise Failure(message)


def hive_sections():
    if not os.path.exists(HKLM):
        return []
    with open(HKLM, "rb") as f:
        text = f.read().decode(errors="replace")
    return [line.strip()[1:-1].lower() for line in text.splitlines()
            if line.strip().startswith("[")]


def shortcuts(home):
    found = []
    for folder, dirs, files in os.walk(home):
        found += [os.path.join(folder, f) for f in files if f.endswith(".lnk")]
    return sorted(found)


def program_groups(home):
    return [os.path.join(folder, d) for folder, dirs, _ in os.walk(home) for d in dirs
            if d == "Tessaroy"]


def install(top, home):
    download = os.path.join(top, "bin", "install")
    wizard = Wizard(download, top)
    p = wizard.pyatspi
    # A press that comes before the last one took effect would be lost, so each waits for
    # the page that the one before it leads to.
    wizard.click(wizard.radio("Yes,I Accept"))
    wizard.press(wizard.button("Next>>"))
    wizard.click(wizard.radio(TEXT_A))
    wizard.radio(TEXT_A, p.STATE_CHECKED)
    wizard.press(wizard.button("Next>>"))
    wizard.button("Change Path")
    wizard.press(wizard.button("Next>>"))  # the folder page, with its default folder
    wizard.label("install has finish!")
    wizard.press(wizard.button("Finish"))
    check(wizard.ended() == 0, "the installer did not end cleanly")

    check(sorted(os.listdir(INSTALL_DIR)) == sorted(PAYLOADS + ["install.exe"]),
          "install folder holds %s" % sorted(os.listdir(INSTALL_DIR)))
    sections = hive_sections()
    check("software\\tessaroy" in sections, "no install path recorded: %s" % sections)
    check(len(shortcuts(home)) == 6, "shortcuts made: %s" % shortcuts(home))
    # An installation never arms the self-removal.
    time.sleep(1.0)
    check(sorted(os.listdir(os.path.dirname(download))) == ["install", "install_e2e.py"],
          "the downloaded installer's folder changed: %s" % os.listdir(os.path.dirname(download)))
    log("installed:", sorted(os.listdir(INSTALL_DIR)), len(shortcuts(home)), "shortcuts")


def uninstall(home):
    wizard = Wizard(os.path.join(INSTALL_DIR, "install.exe"), os.path.dirname(home))
    p = wizard.pyatspi
    # Run from the install folder, the wizard opens on the choice page set to uninstall.
    wizard.radio(TEXT_B, p.STATE_CHECKED)
    wizard.press(wizard.button("Next>>"))
    wizard.label("unstall has finish!")
    wizard.press(wizard.button("finish"))
    check(wizard.ended() == 0, "the uninstaller did not end cleanly")

    # The script outlives the installer and removes its file, then itself.
    wait_for("the self-removal", lambda: not os.listdir(INSTALL_DIR), timeout=15.0)
    check(os.path.isdir(INSTALL_DIR), "the install folder itself was removed")
    sections = hive_sections()
    for key in ("software\\tessaroy",
                "software\\microsoft\\windows\\currentversion\\uninstall\\tessaroy"):
        check(key not in sections, "registry key left: " + key)
    check(not shortcuts(home), "shortcuts left: %s" % shortcuts(home))
    check(not program_groups(home), "program group left: %s" % program_groups(home))
    log("uninstalled: install folder empty, registry keys, shortcuts and group gone")


def drive(top):
    home = os.path.join(top, "home")
    try:
        install(top, home)
        uninstall(home)
    except Failure as error:
        log("FAIL:", error)
        show_log(top, "installer.log")
        return 1
    log("PASS")
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--sandbox":
        return sandbox(argv[2])
    if len(argv) == 3 and argv[1] == "--drive":
        return drive(argv[2])
    if len(argv) == 2:
        return host(argv[1])
    log(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
