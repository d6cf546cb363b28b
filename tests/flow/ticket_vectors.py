#!/usr/bin/env python3
"""Source of the ticket codes in ticket_test.cpp, computed from the rule of
the ticket system, not from our code: Base64 of F0:F1:F2:F3[:F4]:K, where K
must be part of D = md5(P + F0 + F1 + F2 + F3) and P is four digits of
md5(F3): digits 1 to 4 for five fields, 0 to 3 for six.

Run: python3 tests/flow/ticket_vectors.py"""
import base64
import hashlib


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest(fields):
    m = md5(fields[3])
    p = m[1:5] if len(fields) == 5 else m[0:4]
    return md5(p + fields[0] + fields[1] + fields[2] + fields[3])


def code(fields):
    return base64.b64encode(":".join(fields).encode()).decode()


F = ["TV20211203", "0912345678", "Taipei", "A17-99"]
d5 = digest(F + [""])
d6 = digest(F + ["x", ""])
print("D5", d5)
print("D6", d6)
assert d5 != d6

rows = [
    ("five fields, key at the start", code(F + [d5[:8]]), "pass"),
    ("five fields, key at the end", code(F + [d5[-8:]]), "pass"),
    ("five fields, key in the middle", code(F + [d5[11:19]]), "pass"),
    ("five fields, the whole digest", code(F + [d5]), "pass"),
    ("five fields, empty key", code(F + [""]), "pass"),
    ("six fields, key at the start", code(F + ["anything at all", d6[:8]]), "pass"),
    ("six fields, key in the middle", code(F + ["", d6[13:21]]), "pass"),
    ("six fields, key at the end", code(F + ["x", d6[-8:]]), "pass"),
    ("upper-case key", code(F + [d5[:8].upper()]), "mismatch"),
    ("six fields with the five-field key", code(F + ["x", d5[:8]]), "mismatch"),
    ("five fields with the six-field key", code(F + [d6[:8]]), "mismatch"),
    ("key one digit off", code(F + [d5[:7] + ("0" if d5[7] != "0" else "1")]), "mismatch"),
    ("four fields", code(F), "fields"),
    ("seven fields", code(F + ["x", "y", d5[:8]]), "fields"),
    ("two fields", code(["a", d5[:8]]), "fields"),
]
for name, c, verdict in rows:
    if verdict == "mismatch":
        fields = base64.b64decode(c).decode().split(":")
        assert fields[-1] not in digest(fields), name
    print('    {"%s", "%s", %s},' % (name, c, verdict))

# Longest accepted code: F4 padded so the Base64 text is exactly 256 long.
pad = 0
while len(code(F + ["p" * pad, "k"])) < 256:
    pad += 1
fields = F + ["p" * pad, d6[:8]]
c = code(fields)
while len(c) > 256:
    fields[4] = fields[4][:-1]
    c = code(fields)
print("256:", len(c), c)
fields[4] += "ppp"
c2 = code(fields)
print("over:", len(c2), c2)
