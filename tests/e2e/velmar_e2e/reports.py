"""What a run tells afterwards: the summary of its requests, transfers,
figures and screenshots, and the contact sheet of the screenshots."""
import json
import os
import re

from .base import sh
from .screens import read_figure

_LOGGED_REQUEST_FIELDS = {"t", "peer", "local", "method", "target", "version", "headers",
                          "body", "raw"}


class Reports:
    def summary(self):
        lines = ["results: " + self.results]
        reqs = self.portal_requests()
        lines.append("portal requests (%d):" % len(reqs))
        for r in reqs:
            cookie = next((v for k, v in r.get("headers", []) if k.lower() == "cookie"), "")
            lines.append("  %s %s%s%s" % (r.get("method", "?"), r.get("target", ""),
                                          "  [cookie]" if cookie else "",
                                          "  from " + r.get("peer", "") if r.get("peer") else ""))
            # Whatever the stand-in adds to a line (a decoded report, say).
            for key, value in r.items():
                if key not in _LOGGED_REQUEST_FIELDS:
                    lines.append("    %s: %s" % (key, json.dumps(value, ensure_ascii=False)))
        wq = self.whois_queries()
        lines.append("whois queries: %d" % len(wq))
        ftp = [l for l in self.vsftpd_log().splitlines()
               if re.search(r"OK LOGIN|FAIL LOGIN|OK DOWNLOAD|OK UPLOAD|FAIL DOWNLOAD|FAIL UPLOAD", l)]
        lines.append("vsftpd transfers and logins (%d):" % len(ftp))
        lines += ["  " + l for l in ftp[:40]]
        lines.append("browser opened: %s" % (self.browser_opened() or "nothing"))
        for s in self.shots:
            if s["name"] == "result":
                for row in ("DL", "UL"):
                    digits, unit = read_figure(s["path"], row)
                    lines.append("result screen %s: %s.%s %s" % (
                        row, digits[:4].strip() or "?", digits[4:], unit))
        lines.append("screens:")
        lines += ["  %s%s" % (s["path"], "" if s["settled"] else " (still changing)") for s in self.shots]
        sheet = self.contact_sheet()
        if sheet:
            lines.append("contact sheet: " + sheet)
        lines.append("program exit status: %s" % self.exit_status)
        lines.append("logs: program.stderr, portal.log, whois.log, vsftpd.log in " + self.results)
        return "\n".join(lines)

    def contact_sheet(self):
        if not self.shots:
            return None
        path = self.out("contact-sheet.png")
        # -label must come before the files it names.
        font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
        args = ["montage", "-label", "%t", "-pointsize", "11"] + \
               (["-font", font] if os.path.exists(font) else []) + [s["path"] for s in self.shots] + \
               ["-tile", "%dx" % min(4, len(self.shots)), "-geometry", "260x210+6+6", "-background", "#dddddd", path]
        r = sh(args, check=False)
        return path if r.returncode == 0 else None

