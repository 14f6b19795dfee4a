#include "addon/commandlinebuilder.h"

#include "client/lightoptionsyntax.h"
#include "client/valuesyntax.h"

namespace
{

std::string NotAPort()
{
  return "not a port from 0 to " + std::to_string(kMaxPort);
}

}  // namespace

CCommandLineBuilder::CCommandLineBuilder(int priority) : m_line("-p " + std::to_string(priority)) {}

void CCommandLineBuilder::LeaveOut(const std::string& id, const std::string& value, const std::string& reason)
{
  m_leftout.push_back("Setting " + id + " \"" + value + "\" left out: " + reason + "\n");
}

void CCommandLineBuilder::AddServer(const std::string& addressid, const std::string& address,
                                    const std::string& portid, const std::string& port)
{
  std::string keptport = port;
  int number = 0;
  if (!port.empty() && !ReadPort(port, number))
  {
    LeaveOut(portid, port, NotAPort());
    keptport.clear();
  }
  else if (number == 0)
  {
    keptport.clear();  // port 0 is "not set", as an empty port: silently
  }

  // The address as -s reads it back from the very text that is printed:
  // alone, and then with the port, which after a bracketed address may not
  // hold "[", "]" or ":" (the address is not blamed for the port's fault).
  std::string keptaddress = address;
  if (!address.empty() && !ServerAddressReadsBack(address, ""))
  {
    LeaveOut(addressid, address, "-s cannot carry this address");
    keptaddress.clear();
  }
  if (!keptaddress.empty() && !keptport.empty() && !ServerAddressReadsBack(keptaddress, keptport))
  {
    LeaveOut(portid, port, NotAPort());
    keptport.clear();
  }

  if (!keptaddress.empty() || !keptport.empty())
    m_line += " -s " + JoinServerAddress(keptaddress, keptport);
}

void CCommandLineBuilder::AddLightOption(const std::string& id, const std::string& name, const std::string& value)
{
  if (value.empty())
    return;
  // Read back as the light option application reads it: a ":" in the value
  // makes what is before it the name of a light.
  std::string option = name + "=" + value;
  std::string light;
  try
  {
    if (!IsOptionForAllLights(option, light))
    {
      LeaveOut(id, value, "-o would take \"" + light + "\" for the name of a light");
      return;
    }
  }
  catch (const std::string& error)
  {
    LeaveOut(id, value, error);
    return;
  }
  m_line += " -o " + option;
}
