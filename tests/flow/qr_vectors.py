#!/usr/bin/env python3
"""Source of the scrambled QR texts in qr_text_test.cpp: each character as
two bytes, low byte first, each byte XORed with the key character of its
byte position (key repeated), written as two lower-case hex digits.

Run: python3 tests/flow/qr_vectors.py [key]   (default key: Qr8vLm3K)"""
import sys

key = (sys.argv[1] if len(sys.argv) > 1 else "Qr8vLm3K").encode("ascii")


def scramble(text):
    units = text.encode("utf-16-le")
    return "".join("%02x" % (b ^ key[i % len(key)]) for i, b in enumerate(units))


for text in ["A;", "AP-20211203001-X;2021/4/15 15:04:05;51234.56;10345.00", ";;0.00;0.00", "測速"]:
    print('    {"%s", "%s"},' % (text, scramble(text)))
