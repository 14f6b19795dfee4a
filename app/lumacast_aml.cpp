// lumacast-aml: drives ambient lights from the picture of an Amlogic box.

#include "addon/settingsimport.h"
#include "app/driver.h"
#include "app/statuspublisher.h"
#include "capture/capturedevice.h"
#include "client/clientlibrary.h"
#include "flags/flagmanager.h"
#include "util/filedescriptor.h"
#include "util/util.h"

#include <csignal>
#include <cstdio>
#include <string>

CFlagManagerAML g_flagmanager;

namespace
{

// The buffer of standard output. Every line is written out at its line feed,
// so it only has to hold one: a longer one (a long -g command line) is
// written in parts. In the program's own data it shares pages that are in
// use already, where the C library's would take a page of the heap.
char g_stdoutbuffer[1024];

}  // namespace

int main(int argc, char** argv)
{
  // Before anything is opened: a closed standard descriptor would otherwise
  // be taken by the first file opened (the library, the light server's
  // socket, the capture device), and the progress lines would be written
  // into it.
  OpenClosedStandardDescriptors();

  // A reader of standard output that goes away (a closed pipe, a restarted
  // journal), or a light server that closes its socket under the client
  // library, must not end the program: the write fails with EPIPE instead.
  // First thing, so that every mode has it. SIGHUP keeps its default action.
  signal(SIGPIPE, SIG_IGN);

  // A status request (SIGUSR1) must not end the program before the run has
  // its handler, nor interrupt anything outside the run's waits.
  HoldStatusRequests();

  // Progress lines reach a pipe or the journal as they are written.
  setvbuf(stdout, g_stdoutbuffer, _IOLBF, sizeof(g_stdoutbuffer));

  std::string error = BindClientLibrary();
  if (!error.empty())
  {
    PrintError(error);
    g_status.Open();
    g_status.Enter(EStatusState::Library, "load", "", error.c_str());
    return 1;
  }

  try
  {
    g_flagmanager.ParseCommandLine(argc, argv);
  }
  catch (const std::string& parseerror)
  {
    PrintError(parseerror);
    g_flagmanager.PrintHelpMessage();
    return 1;
  }

  if (g_flagmanager.m_showhelp)
  {
    g_flagmanager.PrintHelpMessage();
    return 1;
  }
  if (g_flagmanager.m_listoptions)
  {
    ListLibraryOptions();
    return 1;
  }

  if (g_flagmanager.m_findsettings)
    return RunSettingsImport();

  WriteStderr("Using device: %s \n", g_flagmanager.m_device.c_str());
  DecideFrameMarks();
  InstallSignalHandlers();
  InstallStatusRequestHandler();
  g_status.Open();
  g_status.StartRun();
  g_status.Enter(EStatusState::Starting);
  return RunConnectionLoop();
}
