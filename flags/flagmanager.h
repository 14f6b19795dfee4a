#pragma once
// The settings of a run and the command-line parser that fills them.

#include <string>
#include <vector>

// The priority while video is shown when -p is not given, and the highest
// priority and port that -p and -s accept (the lowest is 0 for both).
const int kDefaultPriority = 128;
const int kMaxPriority = 255;
const int kMaxPort = 65535;

// Reads the text of a priority as -p does: the "%i" conversion (decimal, 0x
// hexadecimal or 0 octal, an optional sign, leading white space skipped,
// trailing characters ignored), accepted when the number lies in
// 0..kMaxPriority. False, with priority unchanged, when it is refused.
bool ReadPriority(const std::string& text, int& priority);

// Reads the text of a port (what follows the address and ":" in -s) the same
// way, accepted in 0..kMaxPort. False, with port unchanged, when refused.
bool ReadPort(const std::string& text, int& port);

// Splits an -s argument into the address and the text of the port. The forms:
// "address" and "address:port", where the address ends at the first ":";
// "[address]" and "[address]:port", where the address is what is inside the
// brackets (the way to write an address that holds ":" itself). hasport says
// whether a port text follows (it may be empty: "host:"). False for a text
// that starts with "[" but is none of the bracketed forms (no "]", or
// something else than ":" after it); address and port are then unchanged.
bool SplitServerAddress(const std::string& text, std::string& address, bool& hasport, std::string& port);

// The -s argument that SplitServerAddress splits back into address and port
// (no ":port" when port is empty): an address that holds ":" or starts with
// "[" is written in brackets. An address that holds "]" as well comes back in
// a form that SplitServerAddress refuses or reads differently: compare.
std::string JoinServerAddress(const std::string& address, const std::string& port);

class CFlagManager
{
public:
  CFlagManager();

  // Parses the command line into the fields below. Raises a text
  // (std::string) at the first bad option; settings changed before it stay
  // changed. Arguments that are not options are ignored. -l and -h end the
  // parse at once.
  void ParseCommandLine(int argc, char** argv);

  // Writes the usage text to standard output.
  virtual void PrintHelpMessage() {}
  // Called for every option character that the general options do not
  // handle, with the character and its argument (null when it takes none).
  virtual void ParseFlagsExtended(int c, const char* optionarg)
  {
    (void)c;
    (void)optionarg;
  }

  bool m_showhelp;
  bool m_listoptions;
  const char* m_address;  // null until -s is given, then m_addressstorage
  int m_port;             // -1 until an -s argument with a ":" gives one
  int m_priority;         // priority while video is shown, 0..kMaxPriority
  bool m_fork;
  bool m_syncmode;
  std::string m_optstring;

  std::string m_addressstorage;
  std::vector<std::string> m_lightoptions;  // arguments of -o, in order

protected:
  // The class has no virtual destructor: the one object lives for the whole
  // process and is never deleted through a base pointer.
  ~CFlagManager() = default;

private:
  void ParsePriority(const char* arg);
  void ParseAddress(const char* arg);
  void ParseSyncMode(const char* arg);
};

class CFlagManagerAML : public CFlagManager
{
public:
  CFlagManagerAML();

  void PrintHelpMessage() override;
  void ParseFlagsExtended(int c, const char* optionarg) override;

  std::string m_device;  // path of the capture device
  bool m_findsettings;   // -g: print a command line from the add-on settings
};

// The one flag manager of the program, defined by the main source file.
extern CFlagManagerAML g_flagmanager;
