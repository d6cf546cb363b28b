#!/usr/bin/env python3
"""Scripted FTP server for the session tests: replies that a real server
will not give on demand. Logs every command it receives, one per line, as
"<connection number> <command line>" to --log. Writes its port to --portfile
once it listens. Ends when killed."""
import argparse
import fcntl
import socket
import struct
import sys
import termios
import threading
import time

p = argparse.ArgumentParser()
p.add_argument("--bind", default="127.0.0.1")
p.add_argument("--port", type=int, default=0)
p.add_argument("--portfile", required=True)
p.add_argument("--log", required=True)
p.add_argument("--scenario", default="normal")
# "cut" and "freeze": seconds of data after the data connection is accepted,
# per direction, before the server cuts it (cut: an abortive close and a 426
# on the control connection) or stops answering on both connections (freeze:
# no byte read or written, no reply, nothing closed until the client goes).
p.add_argument("--cut-dl", type=float, default=2.5)
p.add_argument("--cut-ul", type=float, default=2.5)
# Seconds between PASS and its 230 (a server that hashes passwords slowly).
p.add_argument("--login-delay", type=float, default=0.0)
# The scenario for the first connection only; the later ones are served
# normally (one broken session of a pass beside working ones).
p.add_argument("--only-first", action="store_true")
args = p.parse_args()
TIMED = ("cut", "freeze")

log_lock = threading.Lock()
conn_counter = [0]


def log(n, line):
    with log_lock:
        with open(args.log, "a") as f:
            f.write("%d %s\n" % (n, line))


def send(c, text):
    c.sendall(text.encode())


def greeting(c, sc):
    if sc == "multiline":
        send(c, "220-Welcome\r\n220-to the scripted server\r\n220 ready\r\n")
    elif sc == "garbage":
        send(c, "\x00\xff garbage\r\nnot a reply\r\n\r\n220 ok\r\n")
    elif sc == "longline":
        send(c, "220 " + "x" * 20000)  # never a line feed
    elif sc == "silent":
        pass
    else:
        send(c, "220 scripted ready\r\n")


FLOODS = {
    "331": "331 password please\r\n",
    "213": "213 8589934592\r\n",
    "211": "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n",
}


def flood(c, n, sc, f):
    kind = sc.split("_")[1]
    block = (FLOODS[kind] * (65536 // len(FLOODS[kind]))).encode()
    taken = [0]

    def drain():
        try:
            while True:
                got = f.read1(65536)
                if not got:
                    break
                taken[0] += len(got)
        except (OSError, ValueError):
            pass

    reader = None
    if not sc.endswith("_noread"):
        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
    sent = 0
    try:
        while True:
            c.sendall(block)
            sent += len(block)
    except OSError:
        pass
    if reader:
        reader.join(5)
    log(n, "# flood sent %d bytes, read %d bytes of commands" % (sent, taken[0]))


class Data:
    def __init__(self, bind):
        fam = socket.AF_INET6 if ":" in bind else socket.AF_INET
        self.lsock = socket.socket(fam, socket.SOCK_STREAM)
        self.lsock.bind((bind, 0))
        self.lsock.listen(1)
        self.port = self.lsock.getsockname()[1]
        self.conn = None
        self.stop = threading.Event()

    def accept(self):
        self.lsock.settimeout(10)
        try:
            self.conn, _ = self.lsock.accept()
        except OSError:
            self.conn = None
        return self.conn

    def close(self):
        self.stop.set()
        for s in (self.conn, self.lsock):
            try:
                if s:
                    s.close()
            except OSError:
                pass


def stream_out(data, limit=None):
    buf = b"\0" * 65536
    sent = 0
    conn = data.accept()
    if not conn:
        return
    try:
        while not data.stop.is_set():
            conn.sendall(buf)
            sent += len(buf)
            if limit is not None and sent >= limit:
                break
    except OSError:
        pass
    if limit is not None:
        try:
            conn.shutdown(socket.SHUT_RDWR)
            conn.close()
        except OSError:
            pass


def stream_in(data):
    conn = data.accept()
    if not conn:
        return
    try:
        while not data.stop.is_set():
            if not conn.recv(65536):
                break
    except OSError:
        pass


def timed_transfer(data, direction, conn_id, ctl):
    """One data connection of "cut" or "freeze": moves data for the
    direction's seconds, then ends it the scenario's way."""
    conn = data.accept()
    if not conn:
        return
    seconds = args.cut_dl if direction == "RETR" else args.cut_ul
    deadline = time.monotonic() + seconds
    moved = 0
    buf = b"\0" * 65536
    conn.settimeout(0.2)
    try:
        while time.monotonic() < deadline and not data.stop.is_set():
            try:
                if direction == "RETR":
                    moved += conn.send(buf)
                else:
                    got = conn.recv(65536)
                    if not got:
                        break
                    moved += len(got)
            except socket.timeout:
                pass
    except OSError:
        pass
    if args.scenario == "cut":
        # What arrived and was acknowledged but not yet read is received too:
        # an upload's sender counts it.
        unread = 0
        try:
            unread = struct.unpack("i", fcntl.ioctl(conn.fileno(), termios.FIONREAD,
                                                    b"\0\0\0\0"))[0]
        except OSError:
            pass
        # SO_LINGER 0: the close resets the connection at once.
        try:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
        except OSError:
            pass
        log(conn_id, "# data cut after %d bytes" % moved)
        if direction == "STOR":
            log(conn_id, "# received at the cut: %d bytes" % (moved + unread))
        ctl.reply("426 Connection closed; transfer aborted.\r\n")
    else:
        ctl.frozen.set()
        log(conn_id, "# frozen after %d bytes" % moved)
        data.stop.wait()
        try:
            conn.close()
        except OSError:
            pass


class Control:
    """Replies of one control connection, from its own and a data thread."""

    def __init__(self, c):
        self.c = c
        self.lock = threading.Lock()
        self.frozen = threading.Event()

    def reply(self, text):
        with self.lock:
            try:
                send(self.c, text)
            except OSError:
                pass


def serve(c, n):
    sc = args.scenario if n == 0 or not args.only_first else "normal"
    local = c.getsockname()[0]
    ctl = Control(c)
    if sc in TIMED:
        log(n, "# from %s" % c.getpeername()[0])
    greeting(c, sc)
    if sc == "longline":
        time.sleep(30)
        return
    f = c.makefile("rb")
    data = None
    transfer = False
    while True:
        raw = f.readline()
        if not raw:
            if sc in TIMED:
                log(n, "# client closed")
            break
        line = raw.decode(errors="replace").rstrip("\r\n")
        if ctl.frozen.is_set():
            log(n, line + "  # unanswered")
            continue
        log(n, line)
        cmd = line.split(" ", 1)[0].upper()
        if sc == "silent":
            continue
        if cmd == "USER" and sc in ("junk_flood", "endless_multiline"):
            # Lines that are not replies, or a multi-line reply that never
            # ends, a few each second until the client hangs up.
            try:
                if sc == "endless_multiline":
                    send(c, "331-password please\r\n")
                i = 0
                while True:
                    send(c, ("331-more %d\r\n" if sc == "endless_multiline" else "junk \x1b[31m %d\r\n") % i)
                    i += 1
                    time.sleep(0.005 if sc == "endless_multiline" else 0.2)
            except OSError:
                return
        elif cmd == "USER" and sc.startswith("flood_") and sc != "flood_502":
            # A reply the session answers, repeated as fast as the client
            # takes it until the client hangs up: flood_331, flood_213,
            # flood_211 (the whole multi-line FEAT reply). The server either
            # reads what the client answers, or (_noread) no more at all.
            flood(c, n, sc, f)
            return
        elif cmd == "USER" and sc == "flood_502":
            # The same complete reply, as fast as the client takes it, until
            # the client hangs up; QUIT goes unread.
            try:
                while True:
                    send(c, "502 no\r\n" * 100)
            except OSError:
                return
        elif cmd == "USER":
            send(c, "421 too busy\r\n" if sc == "r421" else "331 password please\r\n")
        elif cmd == "PASS":
            if sc == "r530":
                send(c, "530 login incorrect\r\n")
            elif sc == "multiline":
                send(c, "230-Welcome\r\n230-more\r\n230 logged in\r\n")
            else:
                time.sleep(args.login_delay)
                send(c, "230 logged in\r\n")
        elif cmd == "FEAT":
            if sc == "feat_end":
                send(c, "211 End\r\n")
            else:
                send(c, "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n")
        elif cmd == "TYPE":
            send(c, "200 binary\r\n")
        elif cmd == "SIZE":
            send(c, "213 8589934592\r\n")
        elif cmd == "CWD":
            send(c, "250 ok\r\n")
        elif cmd == "PASV":
            data = Data(local)
            h = local.replace(".", ",")
            if sc == "pasv_other_host":
                h = "10,9,8,7"
            if sc == "pasv_noparen":
                send(c, "227 Entering Passive Mode 127,0,0,1,1,1\r\n")
            elif sc == "pasv_bad":
                send(c, "227 Entering Passive Mode (1,2\r\n")
            else:
                send(c, "227 Entering Passive Mode (%s,%d,%d).\r\n" % (h, data.port // 256, data.port % 256))
        elif cmd == "EPSV":
            data = Data(local)
            send(c, "229 Entering Extended Passive Mode (|||%d|)\r\n" % data.port)
        elif cmd in ("RETR", "STOR"):
            if data is None:
                send(c, "425 use PASV first\r\n")
                continue
            send(c, "150 opening\r\n")
            transfer = True
            if sc in TIMED:
                threading.Thread(target=timed_transfer, args=(data, cmd, n, ctl),
                                 daemon=True).start()
            elif cmd == "RETR":
                limit = 3 * 1024 * 1024 if sc == "close_mid" else None
                threading.Thread(target=stream_out, args=(data, limit), daemon=True).start()
            else:
                threading.Thread(target=stream_in, args=(data,), daemon=True).start()
            if sc == "close_mid":
                time.sleep(0.5)
                data.close()
                c.close()
                return
        elif cmd == "QUIT":
            if sc == "ignore_quit":
                continue
            if sc == "quit_close":
                # Both connections end without a word; the client's writes
                # may still succeed.
                c.shutdown(socket.SHUT_RDWR)
                if data:
                    data.close()
                return
            if transfer and sc in ("r426", "r451"):
                send(c, "%s transfer aborted\r\n" % sc[1:])
                if data:
                    data.close()
                continue
            if data:
                data.close()
            send(c, "221 bye\r\n")
            c.close()
            return
        else:
            send(c, "502 not implemented\r\n")
    if data:
        data.close()


def main():
    fam = socket.AF_INET6 if ":" in args.bind else socket.AF_INET
    ls = socket.socket(fam, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if args.scenario.endswith("_noread"):
        # A small window (accepted sockets inherit it): what the server leaves
        # unread fills up soon.
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    ls.bind((args.bind, args.port))
    ls.listen(16)
    with open(args.portfile + ".tmp", "w") as f:
        f.write(str(ls.getsockname()[1]))
    import os
    os.rename(args.portfile + ".tmp", args.portfile)
    while True:
        c, _ = ls.accept()
        n = conn_counter[0]
        conn_counter[0] += 1
        threading.Thread(target=serve, args=(c, n), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
