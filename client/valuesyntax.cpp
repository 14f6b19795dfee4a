#include "client/valuesyntax.h"

#include <cstdio>

namespace
{

// Converts text the way "%i" does (decimal, 0x hexadecimal or 0 octal, an
// optional sign, trailing characters ignored) and accepts it when the number
// lies in 0..maximum. The number is read wide, so a text beyond the range of
// int is refused rather than wrapped into range.
bool ConvertBounded(const std::string& text, int maximum, int& result)
{
  long long value;
  if (sscanf(text.c_str(), "%lli", &value) != 1 || value < 0 || value > maximum)
    return false;
  result = static_cast<int>(value);
  return true;
}

// Whether the text between the brackets of -s is an address the bracket
// form takes: not empty, no "[" (the first "]" ends it already), and no ":"
// in its scope id.
bool IsBracketedAddress(const std::string& address)
{
  if (address.empty() || address.find('[') != std::string::npos)
    return false;
  size_t percent = address.find('%');
  return percent == std::string::npos || address.find(':', percent) == std::string::npos;
}

}  // namespace

bool ReadPriority(const std::string& text, int& priority)
{
  return ConvertBounded(text, kMaxPriority, priority);
}

bool ReadPort(const std::string& text, int& port)
{
  return ConvertBounded(text, kMaxPort, port);
}

bool SplitServerAddress(const std::string& text, std::string& address, bool& hasport, std::string& port)
{
  size_t colon;
  size_t addressstart = 0;
  size_t addressend;
  if (!text.empty() && text[0] == '[')
  {
    size_t close = text.find(']');
    if (close == std::string::npos || !IsBracketedAddress(text.substr(1, close - 1)))
      return false;
    if (close + 1 < text.size() &&
        (text[close + 1] != ':' || text.find_first_of("[]:", close + 2) != std::string::npos))
      return false;
    addressstart = 1;
    addressend = close;
    colon = close + 1 < text.size() ? close + 1 : std::string::npos;
  }
  else
  {
    colon = text.find(':');
    addressend = colon;
  }
  address = text.substr(addressstart,
                        addressend == std::string::npos ? std::string::npos : addressend - addressstart);
  hasport = colon != std::string::npos;
  port = hasport ? text.substr(colon + 1) : "";
  return true;
}

std::string JoinServerAddress(const std::string& address, const std::string& port)
{
  bool bracketed = address.find(':') != std::string::npos || (!address.empty() && address[0] == '[');
  std::string text = bracketed ? "[" + address + "]" : address;
  return port.empty() ? text : text + ":" + port;
}

bool ServerAddressReadsBack(const std::string& address, const std::string& port)
{
  std::string readaddress;
  bool hasport = false;
  std::string readport;
  // A port is read back exactly when one was written: an empty port writes
  // no ":", and a ":" with nothing after it would be a port text of its own.
  return SplitServerAddress(JoinServerAddress(address, port), readaddress, hasport, readport) &&
         readaddress == address && hasport == !port.empty() && readport == port;
}
