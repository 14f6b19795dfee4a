#pragma once
// The values the command line and the settings import both check, and the
// priorities the daemon uses: the ranges of a priority and a port, how their
// texts are read, and the form of the -s argument.

#include <string>

// The highest priority and port that -p and -s accept (the lowest is 0 for
// both).
constexpr int kMaxPriority = 255;
constexpr int kMaxPort = 65535;

// The priority the driver connects at and the capture loop keeps while no
// frame is sent: the light server shows nothing at it.
constexpr int kIdlePriority = 255;

// The priority of the command line that -g prints when the add-on's lights
// are on (with them off it is kIdlePriority).
constexpr int kImportPriority = 100;

// Reads the text of a priority as -p does: the "%i" conversion (decimal, 0x
// hexadecimal or 0 octal, an optional sign, leading white space skipped,
// trailing characters ignored), accepted when the number lies in
// 0..kMaxPriority. False, with priority unchanged, when it is refused.
bool ReadPriority(const std::string& text, int& priority);

// Reads the text of a port (what follows the address and ":" in -s) the same
// way, accepted in 0..kMaxPort. False, with port unchanged, when refused.
bool ReadPort(const std::string& text, int& port);

// Splits an -s argument into the address and the text of the port; the port
// text is read by ReadPort afterwards. hasport says whether a port text
// follows (it may be empty: "host:"). The forms:
// - "address" and "address:port": the address ends at the first ":".
// - "[address]" and "[address]:port", the way to write an address that holds
//   ":" itself: the address is what stands between the "[" and the first
//   "]". It is refused (false, address and port unchanged) when there is no
//   "]", when the address is empty or holds "[", when its scope id (the text
//   after its first "%") holds ":" (no network interface has one in its
//   name), and when anything follows the "]" but nothing or ":" and a port
//   text that holds none of "[", "]" and ":".
// So "[::1]:1]", "[::1]:1:2", "[]" and "[[::1]" are refused, and "[::1]:5x"
// is not (its port reads as 5, as "host:5x" does).
bool SplitServerAddress(const std::string& text, std::string& address, bool& hasport, std::string& port);

// The -s argument that SplitServerAddress splits back into address and port
// (no ":port" when port is empty): an address that holds ":" or starts with
// "[" is written in brackets. Such an address reads back unchanged only when
// the bracket form takes it: it holds no "[" or "]" and its scope id no ":".
// Compare what SplitServerAddress gives (ServerAddressReadsBack).
std::string JoinServerAddress(const std::string& address, const std::string& port);

// Whether SplitServerAddress reads JoinServerAddress(address, port) back as
// exactly this address and, when port is not empty, this port text (and no
// port when it is empty).
bool ServerAddressReadsBack(const std::string& address, const std::string& port);
