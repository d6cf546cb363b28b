"""What the bench scripts share: the rig's paths, the test login, the payload
share of a frame, and curl as the reference FTP client."""
import os
import resource
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
NETNS = os.path.join(SRC, "tests/rig/netns/netns-pair")
RIG = os.path.join(SRC, "tests/rig/ftp/vsftpd-rig.sh")
USER, PASS = "vftpuser", "vftp-test-pass"
# Payload share of a full frame as tbf counts it (MSS over MSS + headers +
# Ethernet): 1448/1514 for IPv4, 1428/1514 for IPv6 at MTU 1500.
MSS_FACTOR = {"v4": 0.9564, "v6": 0.9432}


def sh(cmd, check=True, **kw):
    return subprocess.run(cmd, shell=isinstance(cmd, str), check=check, **kw)


def curl(ns, host, fam, mode, sessions, seconds, upfile):
    """Aggregate kbit/s of parallel curl transfers and their CPU seconds."""
    h = "[%s]" % host if fam == "v6" else host
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    procs = []
    for _ in range(sessions):
        if mode == "DL":
            c = ["curl", "-s", "-g", "-o", "/dev/null", "--max-time", str(seconds), "-w", "%{speed_download}",
                 "ftp://%s:%s@%s/test_8192m.zip" % (USER, PASS, h)]
        else:
            c = ["curl", "-s", "-g", "--max-time", str(seconds), "-T", upfile, "-w", "%{speed_upload}",
                 "ftp://%s:%s@%s/uploads/test_8192m.zip" % (USER, PASS, h)]
        procs.append(subprocess.Popen(["ip", "netns", "exec", ns] + c, stdout=subprocess.PIPE, text=True))
    total = 0.0
    for p in procs:
        out, _ = p.communicate()
        try:
            total += float(out.strip() or 0)
        except ValueError:
            pass
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    kbps = total * 8 / 1000
    gbit = total * 8 * seconds / 1e9
    return {"kbps": kbps, "cpu_s": cpu, "cpu_s_per_gbit": cpu / gbit if gbit else 0.0}
