#pragma once
// The command line that -g prints, built from the add-on's values: a value
// goes in only when the daemon's own checks of -s and -o accept it in the
// place it is written, so that the line always starts the daemon.

#include <string>
#include <vector>

class CCommandLineBuilder
{
public:
  // Starts the line with "-p " and the priority.
  explicit CCommandLineBuilder(int priority);

  // Appends " -s " and the address and port as -s reads them back
  // (JoinServerAddress: an address holding ":" in brackets). The port goes
  // in only when the -s check accepts it (ReadPort) and it is not 0, which
  // means "not set" (the library's default port) and is left out as an
  // empty port is; the address only when -s reads it back unchanged
  // (ServerAddressReadsBack). Nothing is appended when neither is left; an
  // empty address before a port stays (" -s :812"). addressid and portid
  // are the settings' ids, for LeftOut().
  void AddServer(const std::string& addressid, const std::string& address, const std::string& portid,
                 const std::string& port);

  // Appends " -o " + name + "=" + value when the light option check reads
  // that text as an option for all lights (IsOptionForAllLights);
  // a ":" in the value, which would make what is before it a light's name,
  // leaves the option out. name is a fixed name with neither ":" nor "=";
  // id is the setting's id, for LeftOut().
  void AddLightOption(const std::string& id, const std::string& name, const std::string& value);

  const std::string& Line() const { return m_line; }

  // One line (with its line feed) for each value that was set but left
  // out, naming the setting's id, the value and why. Empty values are left
  // out without a line.
  const std::vector<std::string>& LeftOut() const { return m_leftout; }

private:
  void LeaveOut(const std::string& id, const std::string& value, const std::string& reason);

  std::string m_line;
  std::vector<std::string> m_leftout;
};
