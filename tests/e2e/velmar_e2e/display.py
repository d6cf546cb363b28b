"""The X display of a run: its own Xvfb (or the person's display), the
program's window found, clicked and typed at, its screenshots; and the other
windows the program opens (message boxes, the hidden dialogs)."""
import os
import subprocess
import time

from . import x11_close
from .base import E2EError, die_with_driver, log, sh
from .screens import (CLIENT_H, CLIENT_W, PLACES, masked, preload_screen_marks, rgb_of, screen_of,
                      screen_of_shot)


class Display:
    def start_xvfb(self):
        rfd, wfd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=open(self.out("xvfb.out"), "wb"),
            preexec_fn=die_with_driver)
        self.pids.append(self.xvfb.pid)
        os.close(wfd)
        buf = b""
        # Xvfb writes its display number once it is ready (or ends).
        while not buf.endswith(b"\n"):
            chunk = os.read(rfd, 32)
            if not chunk:
                break
            buf += chunk
        os.close(rfd)
        if not buf.strip().isdigit():
            raise E2EError("Xvfb gave no display (see xvfb.out)")
        self.display = ":" + buf.strip().decode()
        self.xvfb_ready = time.time()

    # ---- the program's window
    def find_window(self, timeout=60):
        deadline = time.monotonic() + timeout
        env = dict(os.environ, DISPLAY=self.display)
        while time.monotonic() < deadline:
            r = sh(["xdotool", "search", "--onlyvisible", "--name", "VELMAR"],
                   check=False, quiet=True, env=env)
            ids = [int(x) for x in r.stdout.split()]
            for wid in ids:
                g = sh(["xdotool", "getwindowgeometry", "--shell", str(wid)], env=env).stdout
                geo = dict(kv.split("=") for kv in g.split())
                if int(geo["WIDTH"]) == CLIENT_W and int(geo["HEIGHT"]) == CLIENT_H:
                    self.window = wid
                    self.origin = (int(geo["X"]), int(geo["Y"]))
                    return wid
            time.sleep(0.2)
        raise E2EError("no %dx%d window within %d s" % (CLIENT_W, CLIENT_H, timeout))

    def xdo(self, *args):
        return sh(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=self.display))

    def click(self, button):
        x, y, w, h = PLACES[button]
        ox, oy = self.origin
        log("click " + button)
        self.pointer_to(ox + x + w // 2, oy + y + h // 2)
        time.sleep(0.15)
        self.xdo("click", "1")

    def pointer_to(self, x, y):
        # "mousemove --sync" waits for the pointer to move: one already at
        # the place (a second click on one button) would stall it for long.
        at = self.xdo("getmouselocation", "--shell").stdout
        here = dict(kv.split("=", 1) for kv in at.split() if "=" in kv)
        if (here.get("X"), here.get("Y")) == (str(x), str(y)):
            return
        self.xdo("mousemove", "--sync", str(x), str(y))

    def key(self, *keys):
        log("key " + " ".join(keys))
        # Real input through XTEST: the toolkit ignores sent (synthetic) keys.
        self.xdo("windowfocus", "--sync", str(self.window))
        self.xdo("key", *keys)

    def close_window(self):
        log("close the window")
        if not x11_close.close_window(self.display, self.window):
            raise E2EError("could not send the close request")

    def grab(self):
        ox, oy = self.origin
        return rgb_of(["import", "-display", self.display, "-window", "root", "-crop",
                       "%dx%d+%d+%d" % (CLIENT_W, CLIENT_H, ox, oy), "+repage"],
                      CLIENT_W, CLIENT_H)

    def shot(self, name, masks=(), settle=0.5, timeout=10, screens=None):
        """A screenshot once the window has not changed (outside `masks`)
        for `settle` seconds, or the last one at the bound. With `screens`
        (names of screens), the first frame that shows one of them instead:
        a screen that changes all the time (progress) is taken as soon as it
        is up, neither before the program has drawn it nor after it has
        gone. The picture kept is the frame that was judged: a fresh grab
        after the wait could show the next screen on a slow machine."""
        if screens:
            preload_screen_marks()
        deadline = time.monotonic() + timeout
        raw = self.grab()
        last = masked(raw, CLIENT_W, masks)
        stable_since = time.monotonic()
        settled = False
        while time.monotonic() < deadline:
            if screens and raw is not None and screen_of_shot(
                    (CLIENT_W, CLIENT_H, raw), hint=screens[0]) in screens:
                settled = True
                break
            time.sleep(0.1)
            frame = self.grab()
            cur = masked(frame, CLIENT_W, masks)
            if frame is not None:
                raw = frame
            if cur is not None and cur == last:
                if time.monotonic() - stable_since >= settle:
                    settled = True
                    break
            else:
                last = cur
                stable_since = time.monotonic()
        path = os.path.join(self.results, "screens", "%02d-%s.png" % (len(self.shots) + 1, name))
        if raw is not None:
            subprocess.run(["convert", "-size", "%dx%d" % (CLIENT_W, CLIENT_H), "-depth", "8",
                            "rgb:-", path], input=raw, check=True, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        else:
            ox, oy = self.origin
            sh(["import", "-display", self.display, "-window", "root", "-crop",
                "%dx%d+%d+%d" % (CLIENT_W, CLIENT_H, ox, oy), "+repage", path])
        self.shots.append({"name": name, "path": path, "settled": settled})
        log("screen %s -> %s%s" % (name, path, "" if settled else " (still changing)"))
        return path

    def rename_shot(self, index, name):
        entry = self.shots[index]
        number = os.path.basename(entry["path"]).split("-", 1)[0]
        path = os.path.join(os.path.dirname(entry["path"]), "%s-%s.png" % (number, name))
        os.rename(entry["path"], path)
        entry.update(name=name, path=path)
        return path

    def screens(self):
        """The screen each screenshot shows, in order (None: not known)."""
        return [screen_of(s["path"]) for s in self.shots]


    def _own_x_socket_left(self):
        # Another run may start an Xvfb on the freed display number at once:
        # a socket made after ours was ready is that run's, not a leftover.
        try:
            made = os.stat("/tmp/.X11-unix/X" + self.display[1:]).st_mtime
        except OSError:
            return False
        return self.xvfb_ready is None or made <= self.xvfb_ready


# ---------------------------------------------------------- other windows

def other_windows(run):
    """Visible windows of the display other than the main window."""
    env = dict(os.environ, DISPLAY=run.display)
    r = sh(["xdotool", "search", "--onlyvisible", "--name", ".*"], check=False, quiet=True, env=env)
    out = []
    for wid in (int(x) for x in r.stdout.split()):
        if wid == run.window:
            continue
        g = sh(["xdotool", "getwindowgeometry", "--shell", str(wid)], check=False, quiet=True,
               env=env).stdout
        try:
            geo = dict(kv.split("=") for kv in g.split())
        except ValueError:
            continue
        w, h = int(geo.get("WIDTH", 0)), int(geo.get("HEIGHT", 0))
        if w > 20 and h > 20 and (w, h) != (CLIENT_W, CLIENT_H):
            out.append(wid)
    return out


def answer_box(run, name, timeout=15):
    """Waits for a message box, takes its picture, answers it with Return.
    Returns the box's title."""
    env = dict(os.environ, DISPLAY=run.display)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        # A window the toolkit has mapped but not named yet (seen on a busy
        # machine), or an unnamed helper window, is not the box.
        named = []
        for wid in other_windows(run):
            t = sh(["xdotool", "getwindowname", str(wid)], check=False, quiet=True,
                   env=env).stdout.strip()
            if t:
                named.append((wid, t))
        if named:
            box = named[-1][0]
            time.sleep(0.5)
            title = sh(["xdotool", "getwindowname", str(box)], check=False, quiet=True,
                       env=env).stdout.strip()
            path = os.path.join(run.results, "screens", "%02d-%s.png" % (len(run.shots) + 1, name))
            sh(["import", "-display", run.display, "-window", str(box), path], check=False)
            run.shots.append({"name": name, "path": path, "settled": True})
            log("box %r -> %s" % (title, path))
            sh(["xdotool", "windowfocus", "--sync", str(box)], check=False, env=env)
            sh(["xdotool", "key", "Return"], check=False, env=env)
            return title
        time.sleep(0.2)
    raise E2EError("no message box within %d s" % timeout)


def new_window(run, known, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        fresh = [w for w in other_windows(run) if w not in known]
        if fresh:
            time.sleep(0.4)
            return fresh[-1]
        time.sleep(0.2)
    env = dict(os.environ, DISPLAY=run.display)
    r = sh(["xdotool", "search", "--name", ".*"], check=False, quiet=True, env=env)
    for wid in r.stdout.split():
        g = sh(["xdotool", "getwindowgeometry", wid], check=False, quiet=True, env=env).stdout
        n = sh(["xdotool", "getwindowname", wid], check=False, quiet=True, env=env).stdout
        log("window %s %r %s" % (wid, n.strip(), " ".join(g.split()[2:])))
    raise E2EError("no new window within %d s (known %s)" % (timeout, sorted(known)))


def window_origin(run, wid):
    g = sh(["xdotool", "getwindowgeometry", "--shell", str(wid)],
           env=dict(os.environ, DISPLAY=run.display)).stdout
    geo = dict(kv.split("=") for kv in g.split())
    return int(geo["X"]), int(geo["Y"])


def click_in(run, wid, x, y):
    # No window manager: a box closing may leave the main window on top.
    run.xdo("windowraise", str(wid))
    time.sleep(0.2)
    ox, oy = window_origin(run, wid)
    run.xdo("mousemove", "--sync", str(ox + x), str(oy + y))
    time.sleep(0.15)
    run.xdo("click", "1")


def window_shot(run, wid, name):
    path = os.path.join(run.results, "screens", "%02d-%s.png" % (len(run.shots) + 1, name))
    sh(["import", "-display", run.display, "-window", str(wid), path])
    run.shots.append({"name": name, "path": path, "settled": True})
    return path
