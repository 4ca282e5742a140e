#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Header text for outgoing mail that a server without SMTPUTF8 passes and a
// standard mail program reads: non-ASCII text as RFC 2047 encoded words,
// non-ASCII or long parameter values as RFC 2231 pieces. Folded lines are
// separated by CR LF and a blank, as the message writer folds them.
namespace mail {

// The charset to declare for text: "UTF-8" when the text has non-ASCII bytes
// that are well-formed UTF-8, otherwise the declared one.
std::string CharsetOf(std::string_view text, const std::string& declared);

// The charset to declare for a file name: "UTF-8" for UTF-8 (and ASCII),
// otherwise "unknown-8bit" (RFC 1428). The receiving side converts names to
// UTF-8 from the charset they declare; bytes of an unknown charset it keeps,
// so a name that is not UTF-8 arrives byte for byte and the preserved-names
// pairs, written with the name as it travels, still find it.
std::string NameCharsetOf(std::string_view name);

// The text as Base64 encoded words of at most 75 characters, cut only between
// characters (for UTF-8 text), joined by CR LF and a blank. The first word
// leaves room for used characters already on its line (a field name), so no
// line passes 76 characters. Empty text gives one empty word.
std::string EncodeWords(std::string_view text, std::string_view charset, std::size_t used);

// Header text as it goes out: unchanged when ASCII, encoded words otherwise.
std::string HeaderText(std::string_view text, const std::string& declaredCharset, std::size_t used);

// One parameter of a structured field, with its leading ";". A short ASCII
// value is written quoted ("; name=\"...\""); any other value in RFC 2231
// form with the name's charset, percent-encoded in pieces cut between characters, each on a folded
// line of its own (";" CR LF " name*0*=UTF-8''..." ";" CR LF " name*1*=...").
std::string ParameterText(std::string_view name, std::string_view value);

// A file name for the "name" parameter of Content-Type, which many programs
// still read: quoted, with non-ASCII or long names as encoded words inside
// the quotes on a folded line of its own, as widespread mail programs write it.
std::string NameParameterText(std::string_view value);

}  // namespace mail
