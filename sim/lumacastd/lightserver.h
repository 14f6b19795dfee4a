#pragma once
// CLightServer: the lumacastd poll loop.
//
// One thread serves every client through one ppoll. Each client speaks the
// line protocol described in README.md; a client that sends a line over the
// limit, a bad handshake or stops reading its replies is dropped, any other
// bad request gets an "err" reply, and the others go on. After every change
// the client shown is the one with the lowest priority below 255 (the
// earliest connected among equals); with none the lights are off (black).
// Each change of what the lights show is recorded and drawn.

#include "sim/lightproto/linebuffer.h"
#include "sim/lumacastd/lightstate.h"
#include "sim/lumacastd/recorder.h"
#include "sim/lumacastd/serverconfig.h"
#include "sim/lumacastd/terminalview.h"

#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CLightServer
{
public:
  static constexpr size_t kMaxClients = 64;

  explicit CLightServer(SServerConfig config);
  ~CLightServer();
  CLightServer(const CLightServer&) = delete;
  CLightServer& operator=(const CLightServer&) = delete;

  // Opens the record file, binds and listens, and records the first state
  // (lights off). Returns false with error set.
  bool Start(std::string& error);

  // Writes the port bound to the port file, if one is configured, through a
  // temporary file and a rename, so a reader never sees half a number.
  // Returns false with error set.
  bool WritePortFile(std::string& error);

  // The port bound by Start.
  int Port() const { return m_port; }
  // Where Start listens: "address:port", an IPv6 address in brackets.
  std::string Where() const;

  // Serves until stop is set. waitMask is the signal mask in force while
  // waiting (the signals that set stop must be blocked outside the wait and
  // unblocked in waitMask, so none is missed).
  void Run(const volatile sig_atomic_t& stop, const sigset_t* waitMask);

  // Closes every socket, the record file and the view.
  void Stop();

private:
  struct SClient;

  void Accept();
  // Reads what the client sent and answers its requests; false when the
  // client is to be dropped.
  bool Serve(SClient& client);
  bool Handle(SClient& client, std::string_view line);
  bool HandleHello(SClient& client, std::string_view arguments);
  bool HandleOption(SClient& client, std::string_view arguments);
  bool HandleFrame(SClient& client, std::string_view arguments);
  bool Reply(SClient& client, std::string_view text);
  void Drop(size_t index);
  void Update();

  SServerConfig m_config;
  int m_listenFd = -1;
  int m_port = 0;
  int m_nextId = 1;
  std::vector<std::unique_ptr<SClient>> m_clients;
  SLightState m_shown;
  CRecorder m_recorder;
  std::unique_ptr<CTerminalView> m_view;
};
