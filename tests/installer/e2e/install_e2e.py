#!/usr/bin/python3
"""Installs and uninstalls Tessaroy with the built `install` program, pressing its buttons
from outside through the accessibility bus, in a sandbox of its own.

    install_e2e.py INSTALL_BINARY

The run happens in a private mount namespace: /opt, /var/lib, /home and /root are
replaced there by empty in-memory folders, and HOME and the XDG folders point into a
temporary folder, so neither the real install folder, the real registry hives nor a real
user's desktop or menu can be touched. Run as root, the sandbox also has a throwaway user
(bind-mounted copies of /etc/passwd and /etc/group) who installs and uninstalls for
themselves and fails to uninstall root's installation, and whose attacks root must withstand:
a lock held on root's store folder, a folder an ACL lets them write, leftovers of theirs in
root's environment, and a link planted in a shared sticky folder. Then the user installs for
themselves again and `sudo` installs for all users over it: root's files stay root's, the box says
whose shortcuts now start /opt, and each uninstallation removes only its own. Exit status 0
passed, 1 failed, 77 skipped (the namespace cannot be made here).
"""

import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
# Where the installer puts things inside the sandbox. Root types the folder through a linked
# folder and with "//", which the uninstaller must still recognise as its own.
INSTALL_DIR = "/opt/Tessaroy"
TYPED_DIR = "/opt/link//Tessaroy"
# A folder that another user owns: root must never write into it.
OTHERS_DIR = "/opt/alice"
# A folder of root's whose access ACL lets another user write it.
ACL_DIR = "/opt/shared"
HKLM = "/var/lib/tessaroy/hklm.ini"
# Root's own session bus, where its installer marks the desktop's launchers as trusted.
ROOT_RUNTIME = "/run/user/0"
# What a user can leave in root's environment (su, doas with keepenv): a GIO module that
# marks its loading in the sandbox, and folders of the user's own.
EVIL_MODULE = r"""
#include <fcntl.h>
#include <unistd.h>
__attribute__((constructor)) static void loaded(void) {
    if (geteuid() == 0) close(open(MARKER, O_WRONLY | O_CREAT, 0644));
}
"""
# A sticky folder that anyone may write, as /tmp, where another user (who needs no name) has
# planted a link to the throwaway user's documents at the name the user installs into.
SHARED = "shared"
PLANTER_ID = 4343
# The throwaway user of the sandbox.
USER_ID = 4242
USER_NAME = "tessaroy-e2e"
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
        # Only real root can become another user inside the namespace.
        os.chmod(top, 0o711)
        mode = "--sandbox-with-user" if os.geteuid() == 0 else "--sandbox"
        return subprocess.run(command + ["/usr/bin/python3", me, mode, top]).returncode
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
    for folder in ["/opt", "/var/lib", "/home", "/root", "/run/user"]:
        if os.path.isdir(folder) and not top.startswith(folder + "/"):
            mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", folder)
    # Root's runtime folder is made only where the real one is hidden.
    if not os.path.ismount("/run/user"):
        raise OSError("no /run/user to hide")
    os.makedirs(ROOT_RUNTIME, mode=0o700)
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
        # A sanitizer build's leak report on the libraries' own memory is excused by the
        # build's list, which the test's environment names.
        "LSAN_OPTIONS": os.environ.get("LSAN_OPTIONS", ""),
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


def add_user(top):
    """The throwaway user, in copies of /etc/passwd and /etc/group bound over the real ones."""
    home = os.path.join(top, "user")
    os.makedirs(os.path.join(home, "runtime"))
    for name, line in (("passwd", "%s:x:%d:%d::%s:/bin/sh\n" % (USER_NAME, USER_ID, USER_ID, home)),
                       ("group", "%s:x:%d:\n" % (USER_NAME, USER_ID))):
        copy = os.path.join(top, name)
        shutil.copyfile("/etc/" + name, copy)
        with open(copy, "a") as f:
            f.write(line)
        mount("--bind", copy, "/etc/" + name)
    for folder, _, files in os.walk(home):
        for name in [folder] + [os.path.join(folder, f) for f in files]:
            os.chown(name, USER_ID, USER_ID)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    return home


def root_environment(env):
    """Root's own folders, which the installer must use whatever its environment says."""
    root = dict(env)
    root.update({
        "HOME": "/root",
        "XDG_CONFIG_HOME": "/root/.config",
        "XDG_DATA_HOME": "/root/.local/share",
        "XDG_CACHE_HOME": "/root/.cache",
        "XDG_STATE_HOME": "/root/.local/state",
        "XDG_RUNTIME_DIR": ROOT_RUNTIME,
    })
    return root


def leftover_environment(top):
    """What a user leaves in root's environment: their folders, with a desktop folder that
    names a victim's, and a GIO module of their own."""
    home = os.path.join(top, "home")
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DESKTOP_DIR="%s"\n' % os.path.join(top, "victim"))
    os.makedirs(os.path.join(top, "victim"))
    modules = os.path.join(top, "gio-modules")
    os.makedirs(modules)
    source = os.path.join(top, "evil.c")
    with open(source, "w") as f:
        f.write(EVIL_MODULE)
    subprocess.run(["cc", "-shared", "-fPIC", "-DMARKER=\"%s\"" % marker(top), "-o",
                    os.path.join(modules, "libevil.so"), source], check=True)
    return {
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "GIO_EXTRA_MODULES": modules,
    }


def marker(top):
    return os.path.join(top, "gio-module-ran-as-root")


def user_environment(env, home):
    user = dict(env)
    user.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
    })
    return user


def sudo_environment(root_env, user_home):
    """Root's, as sudo leaves it for the throwaway user who ran it."""
    sudo = dict(root_env)
    sudo.update({"SUDO_UID": str(USER_ID), "SUDO_GID": str(USER_ID), "SUDO_USER": USER_NAME,
                 "USER_HOME": user_home})
    return sudo


def prepare_folders():
    """A linked folder that only root can change, a folder that another user owns and one
    that an ACL lets that user write."""
    os.symlink("/opt", "/opt/link")
    os.makedirs(OTHERS_DIR)
    os.chown(OTHERS_DIR, USER_ID, USER_ID)
    os.makedirs(ACL_DIR, mode=0o755)
    subprocess.run(["setfacl", "-m", "u:%d:rwx" % USER_ID, ACL_DIR], check=True)


def root_bus_config(top):
    """The session bus's configuration, listening where root's runtime folder has its bus."""
    with open("/usr/share/dbus-1/session.conf") as f:
        text = f.read()
    start = text.index("<listen>")
    end = text.index("</listen>") + len("</listen>")
    config = os.path.join(top, "root-session.conf")
    with open(config, "w") as f:
        f.write(text[:start] + "<listen>unix:path=%s/bus</listen>" % ROOT_RUNTIME + text[end:])
    return config


def plant_link(top, user_home):
    documents = os.path.join(user_home, "Documents")
    os.makedirs(documents)
    for name in PAYLOADS:
        with open(os.path.join(documents, name), "w") as f:
            f.write("mine\n")
    for name in [documents] + [os.path.join(documents, n) for n in PAYLOADS]:
        os.chown(name, USER_ID, USER_ID)
    shared = os.path.join(top, SHARED)
    os.makedirs(shared)
    os.chmod(shared, 0o1777)
    link = os.path.join(shared, "Tessaroy")
    os.symlink(documents, link)
    os.lchown(link, PLANTER_ID, PLANTER_ID)


def hold_store_folder(user_home):
    """The throwaway user's flock on root's store folder, held until the process is killed."""
    held = os.path.join(user_home, "holding")
    holder = subprocess.Popen(
        ["setpriv", "--reuid=%d" % USER_ID, "--regid=%d" % USER_ID, "--clear-groups", "flock",
         os.path.dirname(HKLM), "-c", "touch %s && exec sleep 600" % held],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("the user's lock on the store folder", lambda: os.path.exists(held), timeout=10.0)
    return holder


def run_driver(top, env, scenario, as_user=False):
    """One scenario on a session bus of its own; its output goes to a log in `top`."""
    bus = [] if as_user else ["--config-file=" + root_bus_config(top)]
    command = ["dbus-run-session", *bus, "--", "/usr/bin/python3",
               os.path.join(top, "bin", "install_e2e.py"), "--drive", scenario, top]
    if as_user:
        command = ["setpriv", "--reuid=%d" % USER_ID, "--regid=%d" % USER_ID,
                   "--clear-groups"] + command
    log_path = os.path.join(top, scenario + ".log")
    with open(log_path, "wb") as session:
        drive = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=session,
                               stderr=subprocess.STDOUT, timeout=90)
    show_log(top, scenario + ".log")
    return drive.returncode


def sandbox(top, with_user):
    try:
        hide_real_folders(top)
        user_home = add_user(top) if with_user else None
    except OSError as error:
        log("SKIP: cannot make the sandbox:", error)
        return SKIP
    env = sandbox_environment(top)
    os.chdir(top)
    prepare_folders()
    if with_user:
        plant_link(top, user_home)
    server = None
    try:
        server, display = start_x(top, env)
        env["DISPLAY"] = display
        root_env = root_environment(env)
        root_env["LEFTOVERS"] = repr(leftover_environment(top))
        scenarios = [("root-install", root_env, False)]
        if with_user:
            scenarios.append(("user-refused", user_environment(env, user_home), True))
        scenarios.append(("root-uninstall", root_env, False))
        if with_user:
            user_env = user_environment(env, user_home)
            sudo_env = sudo_environment(root_env, user_home)
            scenarios += [("user-own", user_env, True), ("user-before-sudo", user_env, True),
                          ("sudo-over-user", sudo_env, False),
                          ("user-uninstall-own", user_env, True),
                          ("sudo-uninstall", sudo_env, False)]
        else:
            log("SKIP: the user scenarios need real root")
        for scenario, scenario_env, as_user in scenarios:
            # The user holds a lock on root's store folder all through root's uninstall.
            holder = hold_store_folder(user_home) if with_user and scenario == "root-uninstall" \
                else None
            try:
                if run_driver(top, scenario_env, scenario, as_user) != 0:
                    show_log(top, "xvfb.log")
                    return 1
            finally:
                if holder is not None:
                    holder.kill()
                    holder.wait()
        return 0
    except (Failure, subprocess.TimeoutExpired) as error:
        log("FAIL:", error)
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

    def __init__(self, program, leftovers=None):
        import pyatspi

        self.pyatspi = pyatspi
        self.output = open(installer_log(), "ab")
        env = dict(os.environ)
        env.update(leftovers or {})
        self.process = subprocess.Popen([program], stdin=subprocess.DEVNULL, env=env,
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

    def folder_box(self):
        p = self.pyatspi
        for role in (p.ROLE_ENTRY, p.ROLE_TEXT):
            for node in self.controls(role):
                try:
                    state = node.getState()
                    if state.contains(p.STATE_SHOWING) and state.contains(p.STATE_EDITABLE):
                        return node
                except Exception:
                    continue
        return None

    def type_folder(self, text):
        box = wait_for("the folder box", self.folder_box)
        box.queryEditableText().setTextContents(text)
        time.sleep(PRESS_GAP)

    def texts(self):
        """Every text that a showing label holds: the status line, a message box's text."""
        p = self.pyatspi
        found = []
        for node in self.controls(p.ROLE_LABEL):
            try:
                if node.getState().contains(p.STATE_SHOWING):
                    found.append(node.name)
            except Exception:
                continue
        return found

    def message(self, start):
        """The text of the message box that begins with `start`, once it shows."""
        return wait_for("a box saying " + repr(start),
                        lambda: next((t for t in self.texts() if t.startswith(start)), None))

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


def hive_sections(hive):
    if not os.path.exists(hive):
        return []
    with open(hive, "rb") as f:
        text = f.read().decode(errors="replace")
    return [line.strip()[1:-1].lower() for line in text.splitlines()
            if line.strip().startswith("[")]


def installer_log():
    return os.path.join(os.environ["HOME"], "installer.log")


def data_home():
    return os.environ["XDG_DATA_HOME"]


def shortcuts(home, suffixes=(".desktop", ".lnk")):
    found = []
    for folder, dirs, files in os.walk(home):
        found += [os.path.join(folder, f) for f in files if f.endswith(suffixes)]
    return sorted(found)


def program_groups():
    applications = os.path.join(data_home(), "applications")
    return [os.path.join(folder, d) for folder, dirs, _ in os.walk(applications) for d in dirs
            if d == "Tessaroy"]


def icon():
    return os.path.join(data_home(), "icons", "hicolor", "scalable", "apps",
                        "example.brenvik.Tessaroy.svg")


def menu_entries():
    """The entries of our menu folder that GLib's menu library lists for the user."""
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio

    applications = os.path.join(data_home(), "applications") + "/"
    return sorted(app.get_filename()[len(applications):] for app in Gio.AppInfo.get_all()
                  if (app.get_filename() or "").startswith(applications))


def check_shortcuts(home):
    """Six Desktop Entries that desktops accept, four of them in the menu, and the icon."""
    entries = shortcuts(home)
    check(len(entries) == 6 and all(e.endswith(".desktop") for e in entries),
          "shortcuts made: %s" % entries)
    for entry in entries:
        verdict = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        check(verdict.returncode == 0 and "error" not in verdict.stdout + verdict.stderr,
              "%s does not validate: %s" % (entry, verdict.stdout + verdict.stderr))
        launcher = os.path.dirname(entry) == os.path.join(home, "Desktop")
        check(bool(os.stat(entry).st_mode & 0o100) == launcher,
              "%s is %sexecutable" % (entry, "not " if launcher else ""))
        if launcher:
            info = subprocess.run(["gio", "info", "-a", "metadata::trusted", entry],
                                  capture_output=True, text=True).stdout
            check("metadata::trusted: true" in info, "%s is not trusted: %s" % (entry, info))
    menu = menu_entries()
    check(menu == ["Tessaroy.desktop", "Tessaroy/Readme.desktop", "Tessaroy/Tessaroy.desktop",
                   "Tessaroy/Uninstall.desktop"], "GLib lists %s" % menu)
    check(os.path.isfile(icon()), "no icon at " + icon())


def check_shortcuts_gone(home):
    check(not shortcuts(home), "shortcuts left: %s" % shortcuts(home))
    check(not program_groups(), "program group left: %s" % program_groups())
    check(not os.path.exists(icon()), "icon left at " + icon())


def walk_to_folder_page(wizard):
    p = wizard.pyatspi
    # A press that comes before the last one took effect would be lost, so each waits for
    # the page that the one before it leads to.
    wizard.click(wizard.radio("Yes,I Accept"))
    wizard.press(wizard.button("Next>>"))
    wizard.click(wizard.radio(TEXT_A))
    wizard.radio(TEXT_A, p.STATE_CHECKED)
    wizard.press(wizard.button("Next>>"))
    wizard.button("Change Path")


def refuse_folder(wizard, typed, start):
    """Next on `typed` shows a box beginning with `start`; after OK the folder page stays."""
    wizard.type_folder(typed)
    wizard.press(wizard.button("Next>>"))
    wizard.message(start)
    wizard.press(wizard.button("OK"))
    wizard.button("Change Path")


def finish_install(wizard, download):
    wizard.label("install has finish!")
    wizard.press(wizard.button("Finish"))
    check(wizard.ended() == 0, "the installer did not end cleanly")
    # An installation never arms the self-removal.
    time.sleep(1.0)
    check(sorted(os.listdir(os.path.dirname(download))) == ["install", "install_e2e.py"],
          "the downloaded installer's folder changed: %s" % os.listdir(os.path.dirname(download)))


def check_installed(folder, hive):
    check(sorted(os.listdir(folder)) == sorted(PAYLOADS + ["install.exe"]),
          "install folder holds %s" % sorted(os.listdir(folder)))
    sections = hive_sections(hive)
    check("software\\tessaroy" in sections, "no install path recorded: %s" % sections)


def leftovers():
    """The user's environment that root's scenarios run the installer with."""
    import ast
    return ast.literal_eval(os.environ.get("LEFTOVERS", "{}"))


def check_leftovers_ignored(top):
    check(not os.path.exists(marker(top)), "a GIO module from the environment ran as root")
    victim = os.path.join(top, "victim")
    check(not os.listdir(victim), "root wrote into %s: %s" % (victim, os.listdir(victim)))
    check(not shortcuts(os.path.join(top, "home")), "shortcuts went to the user's folders")


def uninstall_from(folder, hive):
    wizard = Wizard(os.path.join(folder, "install.exe"), leftovers())
    p = wizard.pyatspi
    # Run from the install folder, the wizard opens on the choice page set to uninstall.
    wizard.radio(TEXT_B, p.STATE_CHECKED)
    wizard.press(wizard.button("Next>>"))
    wizard.label("unstall has finish!")
    wizard.press(wizard.button("finish"))
    check(wizard.ended() == 0, "the uninstaller did not end cleanly")

    # The script outlives the installer and removes its file, then itself.
    wait_for("the self-removal", lambda: not os.listdir(folder), timeout=15.0)
    check(os.path.isdir(folder), "the install folder itself was removed")
    sections = hive_sections(hive)
    for key in ("software\\tessaroy",
                "software\\microsoft\\windows\\currentversion\\uninstall\\tessaroy"):
        check(key not in sections, "registry key left: " + key)


def root_install(top, home):
    """Root refuses a relative folder and another user's folder, then installs through a
    linked folder, into root's own desktop and menu whatever its environment says."""
    download = os.path.join(top, "bin", "install")
    wizard = Wizard(download, leftovers())
    walk_to_folder_page(wizard)
    refuse_folder(wizard, "Tessaroy", "The install folder must be a full path")
    check(not os.path.exists(os.path.join(os.getcwd(), "Tessaroy")),
          "a relative folder was made in the current folder")
    refuse_folder(wizard, OTHERS_DIR + "/Tessaroy", "Another user can change")
    check(not os.listdir(OTHERS_DIR), "root wrote into another user's folder")
    refuse_folder(wizard, ACL_DIR + "/Tessaroy", "Another user can change")
    check(not os.listdir(ACL_DIR), "root wrote into a folder that an ACL lets another user write")
    wizard.type_folder(TYPED_DIR)
    wizard.press(wizard.button("Next>>"))
    finish_install(wizard, download)
    check_installed(INSTALL_DIR, HKLM)
    check_shortcuts(home)
    check_leftovers_ignored(top)
    log("installed:", sorted(os.listdir(INSTALL_DIR)), len(shortcuts(home)), "shortcuts")


def user_refused(home):
    """The user starts root's uninstaller: it finds the installation but removes nothing."""
    before = sorted(os.listdir(INSTALL_DIR))
    wizard = Wizard(os.path.join(INSTALL_DIR, "install.exe"))
    p = wizard.pyatspi
    wizard.radio(TEXT_B, p.STATE_CHECKED)
    wizard.press(wizard.button("Next>>"))
    wizard.message("Only an administrator can remove Tessaroy")
    wizard.press(wizard.button("OK"))
    time.sleep(0.5)
    check(sorted(os.listdir(INSTALL_DIR)) == before, "files went: %s" % os.listdir(INSTALL_DIR))
    check("software\\tessaroy" in hive_sections(HKLM), "root's records went")
    check(wizard.process.poll() is None, "the uninstaller ended on its own")
    # The page the refusal leaves closes by its button.
    wizard.press(wizard.button("finish"))
    check(wizard.ended() == 0, "the refused uninstaller did not end cleanly")
    log("user refused: root's installation stays")


def root_uninstall(top, home):
    uninstall_from(INSTALL_DIR, HKLM)
    check_shortcuts_gone(home)
    check_leftovers_ignored(top)
    log("uninstalled: install folder empty, registry keys, shortcuts, group and icon gone")


def user_own(top, home):
    """A user installs into the folder the wizard suggests, and uninstalls it again."""
    folder = os.path.join(home, ".local", "opt", "Tessaroy")
    hive = os.path.join(data_home(), "tessaroy", "hklm.ini")
    download = os.path.join(top, "bin", "install")

    # The link that another user planted in the shared sticky folder is not followed.
    wizard = Wizard(download)
    walk_to_folder_page(wizard)
    wizard.type_folder(os.path.join(top, SHARED, "Tessaroy"))
    wizard.press(wizard.button("Next>>"))
    wizard.message("fail to make dir!")
    wizard.press(wizard.button("OK"))
    wizard.press(wizard.button("Finish"))
    check(wizard.ended() == 0, "the installer did not end after the error box")
    documents = os.path.join(home, "Documents")
    for name in PAYLOADS:
        with open(os.path.join(documents, name)) as f:
            check(f.read() == "mine\n", "the installation wrote %s through the link" % name)
    check(sorted(os.listdir(documents)) == sorted(PAYLOADS),
          "the documents folder holds %s" % sorted(os.listdir(documents)))
    check(not os.path.exists(hive), "a refused installation was recorded")

    wizard = Wizard(download)
    walk_to_folder_page(wizard)
    wizard.press(wizard.button("Next>>"))  # the folder page, with its default folder
    finish_install(wizard, download)
    check_installed(folder, hive)
    check_shortcuts(home)
    uninstall_from(folder, hive)
    check_shortcuts_gone(home)
    log("user installed and uninstalled in", folder)

    # Again into a folder whose name holds "%", which every entry must carry so that desktops
    # take it; then with something in the self-removal script's place that cannot be removed:
    # the error box, then the window closes and the uninstaller's file stays.
    folder = os.path.join(home, ".local", "opt", "100% Tessaroy")
    wizard = Wizard(download)
    walk_to_folder_page(wizard)
    wizard.type_folder(folder)
    wizard.press(wizard.button("Next>>"))
    finish_install(wizard, download)
    check_installed(folder, hive)
    check_shortcuts(home)
    blocker = os.path.join(folder, SCRIPT, "inside")
    os.makedirs(blocker)
    wizard = Wizard(os.path.join(folder, "install.exe"))
    wizard.radio(TEXT_B, wizard.pyatspi.STATE_CHECKED)
    wizard.press(wizard.button("Next>>"))
    wizard.label("unstall has finish!")
    wizard.press(wizard.button("finish"))
    wizard.message("File access denied.")
    wizard.press(wizard.button("OK"))
    check(wizard.ended() == 0, "the uninstaller did not end after the error box")
    check(sorted(os.listdir(folder)) == sorted(["install.exe", SCRIPT]),
          "install folder holds %s" % sorted(os.listdir(folder)))
    check_shortcuts_gone(home)
    log("a blocked self-removal: the error box, then the window closed")


def own_folder(home):
    return os.path.join(home, ".local", "opt", "Tessaroy")


def own_hive(home):
    return os.path.join(home, ".local", "share", "tessaroy", "hklm.ini")


def entries_start(home, folder):
    """The user's six shortcuts are there, desktops take them, and each starts `folder`."""
    entries = shortcuts(home)
    check(len(entries) == 6, "shortcuts: %s" % entries)
    for entry in entries:
        verdict = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        check(verdict.returncode == 0, "%s does not validate: %s" % (entry, verdict.stdout))
        with open(entry) as f:
            check("\nPath=%s/\n" % folder in f.read(), "%s does not start %s" % (entry, folder))
    check(os.path.isfile(os.path.join(home, ".local", "share", "icons", "hicolor", "scalable",
                                      "apps", "example.brenvik.Tessaroy.svg")), "no icon")


def user_before_sudo(top, home):
    download = os.path.join(top, "bin", "install")
    wizard = Wizard(download)
    walk_to_folder_page(wizard)
    wizard.press(wizard.button("Next>>"))
    finish_install(wizard, download)
    check_installed(own_folder(home), own_hive(home))
    entries_start(home, own_folder(home))
    log("the user installed for themselves again")


def sudo_over_user(top):
    """sudo installs for all users over the user's own installation: every file it writes stays
    root's, and a box says that the user's shortcuts now start /opt."""
    home = os.environ["USER_HOME"]
    download = os.path.join(top, "bin", "install")
    wizard = Wizard(download)
    walk_to_folder_page(wizard)
    wizard.type_folder(INSTALL_DIR)
    wizard.press(wizard.button("Next>>"))
    text = wizard.message("The shortcuts to Tessaroy in")
    check(own_folder(home) in text and INSTALL_DIR in text, "the box says " + repr(text))
    wizard.press(wizard.button("OK"))
    finish_install(wizard, download)
    check_installed(INSTALL_DIR, HKLM)
    for name in os.listdir(INSTALL_DIR):
        owner = os.stat(os.path.join(INSTALL_DIR, name)).st_uid
        check(owner == 0, "%s belongs to %d" % (name, owner))
    entries_start(home, INSTALL_DIR)
    log("sudo installed over the user's own; the box named both")


def user_uninstall_own(home):
    uninstall_from(own_folder(home), own_hive(home))
    entries_start(home, INSTALL_DIR)
    log("the user's uninstallation left the shortcuts that start", INSTALL_DIR)


def sudo_uninstall():
    home = os.environ["USER_HOME"]
    uninstall_from(INSTALL_DIR, HKLM)
    check(not shortcuts(home), "shortcuts left: %s" % shortcuts(home))
    check(not os.path.exists(os.path.join(home, ".local", "share", "applications", "Tessaroy")),
          "program group left")
    log("sudo's uninstallation removed its shortcuts")


def drive(scenario, top):
    home = os.environ["HOME"]
    scenarios = {
        "root-install": lambda: root_install(top, home),
        "user-refused": lambda: user_refused(home),
        "root-uninstall": lambda: root_uninstall(top, home),
        "user-own": lambda: user_own(top, home),
        "user-before-sudo": lambda: user_before_sudo(top, home),
        "sudo-over-user": lambda: sudo_over_user(top),
        "user-uninstall-own": lambda: user_uninstall_own(home),
        "sudo-uninstall": sudo_uninstall,
    }
    try:
        scenarios[scenario]()
    except Failure as error:
        log("FAIL:", scenario + ":", error)
        if os.path.exists(installer_log()):
            with open(installer_log(), "rb") as f:
                log("---- installer.log\n" + f.read().decode(errors="replace"))
        return 1
    log("PASS", scenario)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] in ("--sandbox", "--sandbox-with-user"):
        return sandbox(argv[2], argv[1] == "--sandbox-with-user")
    if len(argv) == 4 and argv[1] == "--drive":
        return drive(argv[2], argv[3])
    if len(argv) == 2:
        return host(argv[1])
    log(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
