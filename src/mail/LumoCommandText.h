#pragma once

#include <string_view>

// Checks on values that go into a protocol command line (POP3, IMAP, SMTP).
// A value holding CR, LF or NUL would end the line early, and what follows
// would reach the server as a command of its own; an envelope address with
// blanks or angle brackets would add parameters to MAIL FROM or RCPT TO. The
// clients refuse such values before anything is sent.

// True when the value has no CR, LF or NUL.
bool lumo_IsOneLine(std::string_view value);

// True when the text is one bare address for "MAIL FROM:<...>" or
// "RCPT TO:<...>": a local part, "@" and a domain, without blanks, control
// characters or any of < > ( ) [ ] , ; : \ " outside a domain literal
// ("user@[192.0.2.1]"). Bytes of 128 and above pass (international addresses).
bool lumo_IsEnvelopeAddress(std::string_view address);

// True when the text names one sender as a bare address or as a name with
// one address in angle brackets at its end ("Name <addr>"), whose address is
// an envelope address, with no line end but around it.
bool lumo_IsMailbox(std::string_view text);

// True when every non-empty entry of a comma-separated recipient list (as
// lumo_CleanUpAddresses reads it) is an envelope address, each entry is a
// bare address or a name with one address in angle brackets at its end
// ("Name <addr>"), line ends stand only around entries (a file's last line
// end, one address per line after a comma), and no zero byte anywhere.
bool lumo_AreEnvelopeAddresses(std::string_view list);
