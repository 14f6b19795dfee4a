#pragma once
// The settings of a run and the command-line parser that fills them.

#include <string>
#include <vector>

// The priority while video is shown when -p is not given.
const int kDefaultPriority = 128;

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
