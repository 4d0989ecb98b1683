#!/usr/bin/env python3
"""Writes the seed corpora of the mail fuzzers: messages (Python's email package), zip archives (zipfile) and
POP3 server transcripts.

Run from the source tree: python3 fuzz/make_mail_corpus.py
"""
import io
import os
import zipfile
from email.message import EmailMessage

HERE = os.path.dirname(os.path.abspath(__file__))


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def mime():
    m = EmailMessage()
    m["Subject"] = "Store Data"
    m["From"] = "Store 7 <store7@example.com>"
    m.set_content("batch attached")
    m.add_attachment(b"PK\x05\x06" + bytes(18), maintype="application", subtype="zip", filename="batch.zip")
    write("mime", "store_data", crlf(bytes(m)))
    m = EmailMessage()
    m["Subject"] = "=?UTF-8?Q?Store_Data?="
    m.set_content("plain")
    m.add_alternative("<p>html</p>", subtype="html")
    m.add_attachment("n\u00f6tes\n.dot\n", subtype="plain", filename="n\u00f6tes.txt", cte="quoted-printable")
    write("mime", "alternative", crlf(bytes(m)))
    write("mime", "nested", b"Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\nContent-Type: multipart/"
          b"alternative; boundary=b\r\n\r\n--b\r\nContent-Disposition: attachment; filename*0*=utf-8''x%41;"
          b" filename*1=.zip\r\nContent-Transfer-Encoding: base64\r\n\r\nUEsFBg==\r\n--b--\r\n--a--\r\n")
    write("mime", "folded", b"Subject: =?iso-8859-1?B?U3TkcmU=?=\r\n =?utf-8?q?_Data?=\r\nFrom: x <y@z>\r\n\r\n")


def zips():
    for label, method in (("stored", zipfile.ZIP_STORED), ("deflated", zipfile.ZIP_DEFLATED)):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", method) as z:
            z.writestr("Header.txt", b"S001\t2026-01-02\t2026-01-03\r\n")
            z.writestr("AlertMessages.txt", b"Remote\tLow stock\tMilk\r\n" * 20)
        write("zip", label, buf.getvalue())
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.comment = b"batch"
        with z.open("FinancialResults.txt", "w", force_zip64=True) as f:
            f.write(b"2026-01-02\tS001\tSales\tDrinks\t1.50\r\n" * 50)
    write("zip", "zip64_comment", buf.getvalue())


def pop3():
    message = b"Subject: Store Data\r\n\r\n..stuffed\r\nline\r\n"
    write("pop3", "session", b"+OK ready\r\n+OK\r\n+OK logged in\r\n+OK 1 40\r\n+OK\r\n1 uid-1\r\n.\r\n"
          b"+OK 1 40\r\n+OK\r\n" + message + b".\r\n+OK\r\n+OK bye\r\n")
    write("pop3", "refused", b"+OK ready\r\n+OK\r\n-ERR [AUTH] wrong password\r\n")
    write("pop3", "no_terminator", b"+OK\r\n+OK\r\n+OK\r\n+OK 2 99\r\n+OK\r\n1 a\r\n2 b\r\n")
    write("pop3", "large_list", b"+OK\r\n+OK\r\n+OK\r\n+OK 1 99\r\n+OK\r\n.\r\n+OK 1 99999999\r\n")


if __name__ == "__main__":
    mime()
    zips()
    pop3()
