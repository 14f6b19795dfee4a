#pragma once
// CServerConnection: the client's side of one TCP connection to lumacastd.
//
// The socket is non-blocking; every wait is bounded by poll with a deadline,
// and every send uses MSG_NOSIGNAL, so a vanished server never raises SIGPIPE
// in the host program. Nothing is allocated after Open: requests and replies
// go through fixed buffers.

#include "sim/lightproto/lightset.h"
#include "sim/lightproto/linebuffer.h"

#include <cstdint>
#include <string_view>
#include <vector>

class CServerConnection
{
public:
  // How long a request waits for its reply.
  static constexpr int kRequestTimeoutMs = 2000;

  enum EResult
  {
    kOk,       // the server answered "ok"
    kRefused,  // the server answered "err"; Text() holds its reason
    kLost,     // sending or reading failed; Text() holds the reason, the connection is closed
  };

  CServerConnection();
  ~CServerConnection();
  CServerConnection(const CServerConnection&) = delete;
  CServerConnection& operator=(const CServerConnection&) = delete;

  // Connects to ip:port (address already resolved to a sockaddr by the
  // caller through ResolveAddress) and runs the handshake, all within
  // timeoutUs. On kOk lights holds the server's lights. On failure Text()
  // gives the reason (the system's error text or the server's refusal) and
  // the connection is closed.
  EResult Open(const struct sockaddr* address, unsigned addressLength, int64_t timeoutUs,
               std::vector<SLight>& lights);

  // Sends one request line, its "\n" included, and waits for the final reply.
  EResult Request(std::string_view line);

  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  // The reason of the last kRefused or kLost, or the text after "ok".
  const char* Text() const { return m_text; }

private:
  EResult Lost(const char* reason);
  EResult SendAll(std::string_view bytes, int64_t deadlineMs);
  // Reads lines until the final reply; data lines before it go to lights
  // when it is not null, and are refused otherwise.
  EResult ReadReply(int64_t deadlineMs, std::vector<SLight>* lights);

  int m_fd = -1;
  CLineBuffer m_input;
  char m_text[512];
};

// Turns an address text into a socket address: null means 127.0.0.1,
// "localhost" too; otherwise a numeric IPv4 or IPv6 address, the latter
// with an optional scope id after a "%" (a network interface's name or
// number: "fe80::1%eth0", "::1%lo"). Names are not looked up, so that no
// resolver can outlast the connect timeout. Returns false for anything else,
// an interface that does not exist included.
bool ResolveAddress(const char* address, int port, struct sockaddr_storage& storage, unsigned& length);
