// The portal's side of the reply scrambling, written from the exchange
// conventions on their own: it shares no code with the client's decoder, so
// a fault made the same way in both directions cannot pass the tests.
#pragma once

#include <string>

namespace rig {

// The transport text of a message text (prefix, "&", one filler character
// and the key-value text, as UTF-8): two-byte units low byte first, XOR with
// the key and the sequence, a 33-byte trailer, Base64 with the three
// substitute characters.
std::string scramble_message(const std::string& message_utf8);
// scramble_message(prefix + "&;" + keyvals).
std::string scramble_keyvals(const std::string& keyvals_utf8, const std::string& prefix = "RIG");

} // namespace rig
