#!/usr/bin/env python3
"""Reads one message file with Python's email package (policy default) and prints what a reader
sees as one JSON object: headers, texts, attachments with their names, types, charsets and bytes
(hex), and the text of text attachments as read in their charset."""
import email
import email.policy
import json
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)


def addresses(name):
    h = msg[name]
    if h is None:
        return []
    return [{"name": a.display_name, "email": a.addr_spec} for a in h.addresses]


out = {
    "subject": str(msg["subject"]),
    "from": addresses("from"),
    "to": addresses("to"),
    "cc": addresses("cc"),
    "has_bcc": msg["bcc"] is not None,
    "defects": sum(len(p.defects) for p in msg.walk()),
    "text": None,
    "html": None,
    "attachments": [],
}
for part in msg.walk():
    if part.is_multipart():
        continue
    ctype = part.get_content_type()
    name = part.get_filename()
    if name is None and ctype in ("text/plain", "text/html"):
        out["text" if ctype == "text/plain" else "html"] = part.get_content()
    else:
        attachment = {"name": name, "type": ctype, "cid": part["content-id"],
                      "charset": part.get_param("charset"),
                      "hex": part.get_payload(decode=True).hex()}
        if part.get_content_maintype() == "text":
            # What a reader shows of the file: its bytes read in the charset the part names.
            attachment["content"] = part.get_content()
        out["attachments"].append(attachment)
print(json.dumps(out))
