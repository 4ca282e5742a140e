"""Reads a stored message with Python's email package, as a standard mail
program reads it, and prints what it found, one item per line, every value
in hexadecimal so that any bytes pass unchanged:

  subject HEX          the decoded subject, as UTF-8
  text HEX             the decoded plain-text body, as UTF-8
  attachment HEX HEX   file name (UTF-8) and decoded bytes
"""
import email
import email.policy
import sys

with open(sys.argv[1], "rb") as file:
    message = email.message_from_binary_file(file, policy=email.policy.default)

print("subject", str(message["subject"]).encode("utf-8").hex())
body = message.get_body(("plain",))
if body is not None:
    print("text", body.get_content().encode("utf-8").hex())
for part in message.iter_attachments():
    print("attachment", (part.get_filename() or "").encode("utf-8").hex(),
          part.get_payload(decode=True).hex())
