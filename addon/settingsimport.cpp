/*
 * Keeps stdout for the command line alone; messages go to stderr.
 */
#include "addon/settingsimport.h"

#include "addon/addonsettings.h"
#include "util/util.h"

#include <cerrno>
#include <cstring>

int WriteCommandLine(FILE* out, const std::string& line)
{
  // Cleared so that a failure that sets no errno is reported as EIO, not as an older error.
  errno = 0;
  bool written = fwrite(line.data(), 1, line.size(), out) == line.size();
  // fflush stands first so that it runs even after a short write.
  written = fflush(out) == 0 && written;
  if (written)
    return 0;
  PrintError(strerror(errno != 0 ? errno : EIO));
  return 1;
}

int RunSettingsImport()
{
  CLumacastAddonSettings settings;
  settings.LoadFromFile();
  std::string line = settings.BuildCommandLine();
  for (const std::string& leftout : settings.m_leftout)
    fputs(leftout.c_str(), stderr);
  return WriteCommandLine(stdout, line);
}
