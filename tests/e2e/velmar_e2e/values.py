"""What the stand-in provider answers in the scenarios and the demo: test
parameters for the rig's FTP servers, version-check values, WHOIS answers,
the automatic mode's parameter file, and the addresses they name."""

# Test parameters for the rig's vsftpd: its login, its files, short passes.
# The "%3B" keeps the inner pairs inside the one values line.
RIG_A2 = ("a2=test_permission=T%3Burl=ftp.velmar.example%3Buid={ftp_user}%3Bpwd={ftp_pass}"
          "%3Bul_duration=4%3Bdl_duration=4%3Btimeout=20%3Bul_session=2%3Bdl_session=2"
          "%3BTest_upbound=1000000%3Buser_rate=12288,4096%3Bdl_path=/test_2048m.zip"
          "%3Bul_path=/uploads%3Breport_url=http://portal.velmar.example/r\n")

# Short passes on the rig's vsftpd, one session each way.
SHORT_A2 = ("a2=test_permission=T%3Burl=ftp.velmar.example%3Buid={ftp_user}%3Bpwd={ftp_pass}"
            "%3Bul_duration=4%3Bdl_duration=4%3Btimeout=10%3Bul_session=1%3Bdl_session=1"
            "%3BTest_upbound=1000000%3Buser_rate=12288,4096%3Bdl_path=/test_2048m.zip"
            "%3Bul_path=/uploads%3Breport_url=http://portal.velmar.example/r\n")

# The pre-test values of a run that never gets as far as FTP.
A1_DEFAULT = ("ver_server=3.0%3Bver_min=2.0%3Bupdate_url=http://www.velmar.example/new"
              "%3BIpv6_Enable=B%3Bannouncement=EMPTY%3BWhois_Server1=whois.velmar.example"
              "%3Bwan_ip=203.0.113.9")

E2E_WHOIS = "answer=netname:%20VELMAR-E2E%0D%0A\n"

# The stand-in's default report reply names this result address.
RESULT_URL = "http://portal.velmar.example/app/result.aspx?id=42&k=v"
TRACKING = "/keeptrack.aspx"

AUTO_PARAMS = """AutoTest Y
IPv6_Enable B
FtpServer ftp.velmar.example
FtpUser vftpuser
FtpPassword vftp-test-pass
UploadPath /uploads
DownloadFile test_2048m.zip
TestSec 4,4
Session 1,1
Buffersize 32768,131072
Test_upbound 1000000
"""


def a1_values(**changes):
    """The version-check values (A1_DEFAULT) with some pairs changed."""
    pairs = [p.split("=", 1) for p in A1_DEFAULT.split("%3B")]
    pairs = [(k, changes.pop(k, v)) for k, v in pairs] + list(changes.items())
    return "a1.inner=" + "%3B".join("%s=%s" % kv for kv in pairs) + "\n"


def a2_values(**changes):
    """SHORT_A2 with some of its pairs changed."""
    head, body = SHORT_A2.rstrip("\n").split("=", 1)
    pairs = [p.split("=", 1) for p in body.split("%3B")]
    pairs = [(k, str(changes.pop(k, v))) for k, v in pairs] + \
        [(k, str(v)) for k, v in changes.items()]
    return head + "=" + "%3B".join("%s=%s" % kv for kv in pairs) + "\n"
