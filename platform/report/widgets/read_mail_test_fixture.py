#!/usr/bin/python3
"""Reads the one message of a maildir with Python's email package, as the report e-mail tests' oracle.

Usage: read_mail_test_fixture.py MAILDIR OUT_DIR
Prints one line per header ("From: ...", "To: ...", "Cc: ...", "Subject: ..." decoded, "Date: ..." as parsed,
"Message-ID: ...") and one line per attachment ("Attachment: name type"); writes each attachment's decoded bytes
to OUT_DIR under its name. Prints "Messages: N" first.
"""
import email.policy
import email.utils
import mailbox
import os
import sys


def main():
    box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
    keys = list(box.keys())
    print("Messages: %d" % len(keys))
    if not keys:
        return
    with box.get_file(keys[0]) as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    for name in ("From", "To", "Cc", "Subject", "Message-ID"):
        if message[name] is not None:
            print("%s: %s" % (name, str(message[name])))
    date = message["Date"]
    if date is not None:
        print("Date: %s" % email.utils.parsedate_to_datetime(str(date)).isoformat())
    for part in message.walk():
        if part.get_content_disposition() == "attachment":
            name = part.get_filename()
            print("Attachment: %s %s" % (name, part.get_content_type()))
            with open(os.path.join(sys.argv[2], name), "wb") as out:
                out.write(part.get_payload(decode=True))
        elif part.get_content_type() == "text/plain":
            print("Body: %s" % part.get_content().strip().replace("\n", "|"))


if __name__ == "__main__":
    main()
