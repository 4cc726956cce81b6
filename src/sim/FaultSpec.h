#pragma once
// The fault plan written as text, as tavro-sim takes it on its command line:
//   KIND:WHICH:ACTION
// KIND is a request kind of the log ("handshake", "status", "c1.erase", ...).
// WHICH picks occurrences of that kind: N, N-M, N+ (N and every later one) or *.
// ACTION is one of
//   drop[@R]                 the reply never comes
//   delay=MS[@R]             the reply comes MS milliseconds late
//   corrupt=BYTE[^MASK][@R]  byte BYTE of the reply is XORed with MASK (0xFF)
//   refuse                   the handshake is answered 0xE1 instead of 0xF1
//   vanish                   the instrument is unplugged when the request arrives
// R chooses the reply message of the request (0 the first, 1 the 0xD4 after a
// 0xF4); numbers may be written in hexadecimal with 0x.

#include "sim/Instrument.h"

#include <optional>
#include <string>

namespace tavro::sim {

// The fault, or empty with the reason in `error`.
std::optional<Fault> ParseFault(const std::string& text, std::string* error);

} // namespace tavro::sim
