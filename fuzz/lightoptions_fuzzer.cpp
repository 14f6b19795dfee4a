// Feeds arbitrary light option texts to the light option application, against
// a scripted fake of the client library, and checks every call it makes.
//
// The input is split at its NUL bytes. The first piece is the script: its
// first byte, as a signed number modulo 6, is the light count the library
// reports (so it may be negative); the bits of its second byte say which
// lumacast_setoption calls the library refuses (bit k: the call for the k-th
// option, counted from 0, for k below 8). The next pieces are the light names
// (an empty name where the input runs out), the rest the option texts.

#include "client/clientlibrary.h"
#include "client/lightoptions.h"
#include "flags/flagmanager.h"
#include "fuzz/splitinput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

CFlagManagerAML g_flagmanager;

namespace
{

const char kRefused[] = "option refused by the library";

// The script and what the fake saw.
struct CFakeLibrary
{
  int nrlights = 0;
  std::vector<std::string> names;
  unsigned refusals = 0;
  int nrlightscalls = 0;
  std::vector<std::pair<int, std::string>> setoptions;  // every call, refused ones included
};

CFakeLibrary g_fake;
void* const kHandle = &g_fake;

void Check(bool condition)
{
  if (!condition)
    abort();
}

int FakeGetNrLights(void* handle)
{
  Check(handle == kHandle);
  g_fake.nrlightscalls++;
  return g_fake.nrlights;
}

const char* FakeGetLightName(void* handle, int light)
{
  Check(handle == kHandle && light >= 0 && light < g_fake.nrlights);
  return g_fake.names[static_cast<size_t>(light)].c_str();
}

int FakeSetOption(void* handle, int light, const char* option)
{
  Check(handle == kHandle && option != nullptr && (light == -1 || (light >= 0 && light < g_fake.nrlights)));
  size_t call = g_fake.setoptions.size();
  g_fake.setoptions.emplace_back(light, option);
  return call < 8 && (g_fake.refusals >> call & 1) ? 0 : 1;
}

const char* FakeGetError(void* handle)
{
  Check(handle == kHandle);
  return kRefused;
}

// What option should have become: the light number and the text handed to
// lumacast_setoption, or false and the error it must raise instead.
bool Expected(const std::string& option, int& light, std::string& sent, std::string& error)
{
  std::string text = option;
  light = -1;
  size_t colon = text.find(':');
  if (colon != std::string::npos)
  {
    if (colon + 1 == text.size())
    {
      error = "wrong option \"" + text + "\", syntax is [light:]option=value";
      return false;
    }
    std::string name = text.substr(0, colon);
    text = text.substr(colon + 1);
    for (int j = g_fake.nrlights - 1; j >= 0; j--)
    {
      if (g_fake.names[static_cast<size_t>(j)] == name)
        light = j;  // the first light of that name wins
    }
    if (light == -1)
    {
      error = "light \"" + name + "\" used in option \"" + option + "\" doesn't exist";
      return false;
    }
  }
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals + 1 == text.size())
  {
    error = "wrong option \"" + text + "\", syntax is [light:]option=value";
    return false;
  }
  sent = text;
  sent[equals] = ' ';
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::vector<std::string> pieces = SplitAtNul(data, size);
  const std::string& script = pieces[0];
  g_fake = CFakeLibrary();
  g_fake.nrlights = script.empty() ? 0 : static_cast<int8_t>(script[0]) % 6;
  g_fake.refusals = script.size() < 2 ? 0u : static_cast<unsigned char>(script[1]);
  size_t next = 1;
  for (int j = 0; j < g_fake.nrlights; j++)
    g_fake.names.push_back(next < pieces.size() ? pieces[next++] : "");
  std::vector<std::string> options(pieces.begin() + static_cast<std::ptrdiff_t>(std::min(next, pieces.size())),
                                   pieces.end());

  lumacast_getnrlights = FakeGetNrLights;
  lumacast_getlightname = FakeGetLightName;
  lumacast_setoption = FakeSetOption;
  lumacast_geterror = FakeGetError;

  std::string error;
  bool raised = false;
  try
  {
    ApplyLightOptions(kHandle, options);
  }
  catch (const std::string& text)
  {
    error = text;
    raised = true;
  }

  // The light count is asked once; every option up to the first failure
  // becomes exactly its expected call, in order; the failure is the first
  // option that must fail, with its message, and nothing follows it.
  Check(g_fake.nrlightscalls == 1);
  size_t calls = 0;
  for (const std::string& option : options)
  {
    int light;
    std::string sent;
    std::string expectederror;
    if (!Expected(option, light, sent, expectederror))
    {
      Check(raised && error == expectederror && calls == g_fake.setoptions.size());
      return 0;
    }
    Check(calls < g_fake.setoptions.size() && g_fake.setoptions[calls] == std::make_pair(light, sent));
    bool refused = calls < 8 && (g_fake.refusals >> calls & 1);
    calls++;
    if (refused)
    {
      Check(raised && error == kRefused && calls == g_fake.setoptions.size());
      return 0;
    }
  }
  Check(!raised && calls == g_fake.setoptions.size());
  return 0;
}
