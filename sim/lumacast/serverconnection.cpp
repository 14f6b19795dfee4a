#include "sim/lumacast/serverconnection.h"

#include "sim/lightproto/clock.h"
#include "sim/lightproto/lightproto.h"
#include "sim/lightproto/numbers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
int64_t NowMs()
{
  return lightproto::MonotonicUs() / 1000;
}

// Waits for events on fd until deadlineMs. Returns 1 when ready, 0 on
// timeout, -1 on error (errno set).
int WaitFor(int fd, short events, int64_t deadlineMs)
{
  for (;;)
  {
    // Worked out afresh in each round, so that signals interrupting poll cannot stretch the wait
    // beyond the deadline.
    int64_t left = deadlineMs - NowMs();
    if (left <= 0)
      return 0;
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
  }
}
}  // namespace

bool ResolveAddress(const char* address, int port, sockaddr_storage& storage, unsigned& length)
{
  std::memset(&storage, 0, sizeof storage);
  if (address == nullptr || std::strcmp(address, "localhost") == 0)
    address = "127.0.0.1";
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1)
  {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
    return true;
  }
  // An IPv6 address may name its scope after a "%": an interface, by its
  // name or its number ("fe80::1%eth0", "::1%1").
  char text[INET6_ADDRSTRLEN];
  const char* percent = std::strchr(address, '%');
  size_t addresslength = percent == nullptr ? std::strlen(address) : static_cast<size_t>(percent - address);
  if (addresslength >= sizeof text)
    return false;
  std::memcpy(text, address, addresslength);
  text[addresslength] = '\0';
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET6, text, &v6->sin6_addr) != 1)
    return false;
  if (percent != nullptr)
  {
    const char* scope = percent + 1;
    int number = 0;
    if (lightproto::ParseInt(scope, number) && number > 0)
      v6->sin6_scope_id = static_cast<uint32_t>(number);
    else if ((v6->sin6_scope_id = if_nametoindex(scope)) == 0)
      return false;
  }
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(static_cast<uint16_t>(port));
  length = sizeof *v6;
  return true;
}

CServerConnection::CServerConnection() : m_input(lightproto::kMaxLine)
{
  m_text[0] = '\0';
}

CServerConnection::~CServerConnection()
{
  Close();
}

void CServerConnection::Close()
{
  if (m_fd >= 0)
    close(m_fd);
  m_fd = -1;
  m_input.Clear();
}

CServerConnection::EResult CServerConnection::Lost(const char* reason)
{
  // The text is copied before Close, because reason may point into the buffer of strerror, which
  // later calls may overwrite.
  std::snprintf(m_text, sizeof m_text, "%s", reason);
  Close();
  return kLost;
}

CServerConnection::EResult CServerConnection::Open(const sockaddr* address, unsigned addressLength,
                                                   int64_t timeoutUs, std::vector<SLight>& lights)
{
  Close();
  // Rounded up to whole milliseconds, so a timeout of 1 us still gives 1 ms instead of expiring at
  // once.
  int64_t deadline = NowMs() + (timeoutUs + 999) / 1000;
  m_fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m_fd < 0)
    return Lost(std::strerror(errno));
  int one = 1;
  // Requests are short lines that each wait for an answer; without this the kernel could hold one
  // back to join it with later data.
  setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(m_fd, address, addressLength) != 0)
  {
    if (errno != EINPROGRESS)
      return Lost(std::strerror(errno));
    int ready = WaitFor(m_fd, POLLOUT, deadline);
    if (ready == 0)
      return Lost("timed out");
    if (ready < 0)
      return Lost(std::strerror(errno));
    // The socket turns writable when the connect fails, too. SO_ERROR tells which of the two
    // happened.
    int failure = 0;
    socklen_t size = sizeof failure;
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0)
      failure = errno;
    if (failure != 0)
      return Lost(std::strerror(failure));
  }
  char hello[32];
  int length = std::snprintf(hello, sizeof hello, "hello %d\n", lightproto::kVersion);
  EResult result = SendAll(std::string_view(hello, static_cast<size_t>(length)), deadline);
  if (result != kOk)
    return result;
  lights.clear();
  result = ReadReply(deadline, &lights);
  // ReadReply leaves the socket open on a refusal, which suits Request, but without a handshake
  // the connection is of no use. Close does not touch the text, so the reason stays readable.
  if (result == kRefused)
    Close();
  if (result != kOk)
    return result;
  std::string problem;
  // ParseLight has judged each line alone; this judges the set as a whole, once it is complete.
  if (!CheckLightSet(lights, problem))
    return Lost(("bad handshake: " + problem).c_str());
  return kOk;
}

CServerConnection::EResult CServerConnection::SendAll(std::string_view bytes, int64_t deadlineMs)
{
  while (!bytes.empty())
  {
    ssize_t sent = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0)
    {
      // The kernel may take only part of the bytes; the loop goes on with the rest under the same
      // deadline.
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    {
      int ready = WaitFor(m_fd, POLLOUT, deadlineMs);
      if (ready == 0)
        return Lost("timed out sending to the light server");
      if (ready < 0)
        return Lost(std::strerror(errno));
      continue;
    }
    return Lost(std::strerror(errno));
  }
  return kOk;
}

CServerConnection::EResult CServerConnection::ReadReply(int64_t deadlineMs, std::vector<SLight>* lights)
{
  for (;;)
  {
    std::string_view line;
    // Lines already buffered are used up before the next wait. The light lines and the "ok" can
    // arrive together, and polling first would then wait for bytes that never come.
    while (m_input.NextLine(line))
    {
      if (line == "ok" || line.substr(0, 3) == "ok ")
      {
        // "ok pong" leaves "pong" as the text, a bare "ok" an empty one.
        std::string_view text = line.size() > 3 ? line.substr(3) : std::string_view();
        std::snprintf(m_text, sizeof m_text, "%.*s", static_cast<int>(text.size()), text.data());
        return kOk;
      }
      if (line.substr(0, 4) == "err ")
      {
        std::snprintf(m_text, sizeof m_text, "%.*s", static_cast<int>(line.size() - 4), line.data() + 4);
        return kRefused;
      }
      // Outside a handshake, or beyond kMaxLights, a light line falls through to the unexpected
      // reply and ends the connection, which also bounds the list.
      if (lights != nullptr && line.substr(0, 6) == "light " && lights->size() < lightproto::kMaxLights)
      {
        SLight light;
        std::string problem;
        if (!ParseLight(line.substr(6), light, problem))
          return Lost(("bad handshake: " + problem).c_str());
        lights->push_back(light);
        continue;
      }
      return Lost("unexpected reply from the light server");
    }
    if (m_input.Overflowed())
      return Lost("reply line from the light server too long");
    int ready = WaitFor(m_fd, POLLIN, deadlineMs);
    if (ready == 0)
      return Lost("timed out waiting for the light server");
    if (ready < 0)
      return Lost(std::strerror(errno));
    ssize_t got = recv(m_fd, m_input.WritePointer(), m_input.WriteSpace(), 0);
    if (got == 0)
      return Lost("connection closed by the light server");
    if (got < 0)
    {
      // Not a failure: the loop returns to WaitFor, which still keeps the deadline.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        continue;
      return Lost(std::strerror(errno));
    }
    m_input.Commit(static_cast<size_t>(got));
  }
}

CServerConnection::EResult CServerConnection::Request(std::string_view line)
{
  if (m_fd < 0)
    return Lost("not connected to a light server");
  // A request is one line; the server's answer to it the only input expected.
  m_input.Clear();
  // One deadline for sending and for the reply, so the whole request takes 2000 ms at most and not
  // that for each half.
  int64_t deadline = NowMs() + kRequestTimeoutMs;
  EResult result = SendAll(line, deadline);
  if (result == kOk)
    result = ReadReply(deadline, nullptr);
  return result;
}
