#include "sim/lumacastd/lightserver.h"

#include "sim/lightproto/clock.h"
#include "sim/lightproto/lightproto.h"
#include "sim/lightproto/numbers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// One connection and what the server remembers of it. It owns the socket: destroying the object
// closes it, which is how Drop, Stop and a refused Accept end a connection. Copying is ruled out
// because two copies would close the same descriptor.
struct CLightServer::SClient
{
  explicit SClient(int socket, int number) : fd(socket), id(number), input(lightproto::kMaxLine) {}
  ~SClient() { close(fd); }
  SClient(const SClient&) = delete;
  SClient& operator=(const SClient&) = delete;

  int fd;
  int id;
  CLineBuffer input;
  bool greeted = false;
  // 255 means not to be shown, so a new client stays out of sight until it sets a lower priority.
  int priority = 255;
  // Counts accepted frames only; dropAfter and stallAfter are compared with it.
  long frames = 0;
  bool stalled = false;  // nothing more is read from it nor answered
  // Three ints per light from the last accepted frame, black until then.
  std::vector<int> colours;
};

namespace
{
// Splits off the first space-separated word of text.
std::string_view NextWord(std::string_view& text)
{
  size_t space = text.find(' ');
  // Without a space find gives npos and substr takes all that is left, after which text is empty.
  // Two spaces in a row give an empty word between them.
  std::string_view word = text.substr(0, space);
  text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  return word;
}

bool IsPrintable(std::string_view line)
{
  for (char c : line)
    if (c < 0x20 || c > 0x7e)
      return false;
  return true;
}

bool ParseChannel(std::string_view text, int& value)
{
  return lightproto::ParseInt(text, value) && value >= 0 && value <= 255;
}
}  // namespace

CLightServer::CLightServer(SServerConfig config) : m_config(std::move(config))
{
  // Black and sized like the states Update builds, so that a server without clients compares equal
  // and writes nothing new.
  m_shown.colours.assign(m_config.lights.size() * 3, 0);
}

CLightServer::~CLightServer()
{
  Stop();
}

bool CLightServer::Start(std::string& error)
{
  if (!m_config.recordFile.empty() && !m_recorder.Open(m_config.recordFile, error))
    return false;
  // The address is numeric (ParseServerArgs): IPv4, or else IPv6.
  sockaddr_storage storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  socklen_t length = sizeof *v4;
  if (inet_pton(AF_INET, m_config.address.c_str(), &v4->sin_addr) == 1)
  {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(m_config.port));
  }
  else
  {
    inet_pton(AF_INET6, m_config.address.c_str(), &v6->sin6_addr);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(m_config.port));
    length = sizeof *v6;
  }
  m_port = m_config.port;
  m_listenFd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0)
  {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (storage.ss_family == AF_INET6)  // that address only, never IPv4 as well
    setsockopt(m_listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(m_listenFd, 16) != 0)
  {
    error = "cannot listen on " + Where() + ": " + std::strerror(errno);
    return false;
  }
  getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&storage), &length);
  m_port = ntohs(storage.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
  if (m_config.view)
    m_view = std::make_unique<CTerminalView>(stdout, m_config.lights);
  m_recorder.Write(lightproto::MonotonicUs(), m_shown, m_config.lights);
  if (m_view)
    m_view->Draw(m_shown);
  return true;
}

std::string CLightServer::Where() const
{
  bool v6 = m_config.address.find(':') != std::string::npos;
  return (v6 ? "[" + m_config.address + "]" : m_config.address) + ":" + std::to_string(m_port);
}

bool CLightServer::WritePortFile(std::string& error)
{
  if (m_config.portFile.empty())
    return true;
  // Written under another name and then renamed, so a reader waiting for the port file finds
  // either no new file or a complete one, never half a number.
  std::string temporary = m_config.portFile + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "we");
  bool written = file != nullptr && std::fprintf(file, "%d\n", m_port) > 0;
  // Buffered output may fail only when it is flushed, so the result of fclose counts as well.
  if (file != nullptr && std::fclose(file) != 0)
    written = false;
  if (!written || std::rename(temporary.c_str(), m_config.portFile.c_str()) != 0)
  {
    error = "cannot write port file " + m_config.portFile + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void CLightServer::Stop()
{
  // Destroying the clients closes their sockets. The destructor calls Stop again, so the listening
  // socket is guarded and reset to -1.
  m_clients.clear();
  if (m_listenFd >= 0)
    close(m_listenFd);
  m_listenFd = -1;
  m_recorder.Close();
  if (m_view)
    m_view->Close();
}

void CLightServer::Run(const volatile sig_atomic_t& stop, const sigset_t* waitMask)
{
  std::vector<pollfd> entries;
  while (!stop)
  {
    entries.clear();
    entries.push_back({m_listenFd, POLLIN, 0});
    // A stalled client is only watched for its end, so that its entry goes
    // when the client gives up and closes.
    for (const auto& client : m_clients)
      entries.push_back({client->fd, static_cast<short>(client->stalled ? POLLRDHUP : POLLIN), 0});
    // The wait has no timeout. ppoll sets waitMask and starts to wait in one step, so if the
    // caller keeps its stop signals blocked elsewhere, one arriving just after the test of stop
    // still interrupts the wait.
    int ready = ppoll(entries.data(), entries.size(), nullptr, waitMask);
    if (ready < 0)
      continue;  // EINTR: a signal; the loop looks at stop
    // Serve the clients polled, from the last, so that dropping one does not
    // move those not yet served.
    for (size_t i = entries.size() - 1; i >= 1; i--)
    {
      if (entries[i].revents == 0)
        continue;
      // Entry 0 is the listening socket, so entry i belongs to client i - 1. This holds because
      // clients are added only after the loop.
      SClient& client = *m_clients[i - 1];
      bool keep = client.stalled ? (entries[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0 : Serve(client);
      if (!keep)
        Drop(i - 1);
    }
    // Comes after the clients, so places freed by those just dropped count when Accept checks the
    // limit.
    if (entries[0].revents & POLLIN)
      Accept();
    // Once per round, so several requests served in the same round lead to one record at most.
    Update();
  }
}

void CLightServer::Accept()
{
  for (;;)
  {
    // One wake-up may stand for several waiting connections. The listening socket does not block,
    // so the loop ends when none is left.
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    if (m_config.refuseConnections)
    {
      close(fd);
      continue;
    }
    // The number is used up even if the client is turned away below. In that case the object goes
    // out of scope at the continue, which closes the socket after the reply.
    auto client = std::make_unique<SClient>(fd, m_nextId++);
    if (m_clients.size() >= kMaxClients)
    {
      Reply(*client, "err too many clients");
      continue;
    }
    client->colours.assign(m_config.lights.size() * 3, 0);
    client->stalled = m_config.stall;
    m_clients.push_back(std::move(client));
  }
}

void CLightServer::Drop(size_t index)
{
  // Erasing keeps the others in order of arrival. Update relies on that order for equal
  // priorities, so moving the last client into the gap would change who is shown.
  m_clients.erase(m_clients.begin() + static_cast<long>(index));
}

bool CLightServer::Serve(SClient& client)
{
  ssize_t got = recv(client.fd, client.input.WritePointer(), client.input.WriteSpace(), 0);
  if (got == 0)
    return false;  // gone, perhaps in the middle of a line
  // With nothing to read just now the client stays; any other error drops it.
  if (got < 0)
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  client.input.Commit(static_cast<size_t>(got));
  std::string_view line;
  // Handling a frame can set stalled, so it is tested before each line: lines that arrived behind
  // that frame stay unanswered.
  while (!client.stalled && client.input.NextLine(line))
    if (!Handle(client, line))
      return false;
  if (client.input.Overflowed())
  {
    Reply(client, "err line over 4096 bytes");
    return false;
  }
  return true;
}

bool CLightServer::Reply(SClient& client, std::string_view text)
{
  // Replies are short and the client waits for each one, so a full socket
  // buffer means a client that does not read: it is dropped.
  char line[lightproto::kMaxLine];
  // One byte is kept free for the line end, so a text that is too long is cut and still ends as a
  // line.
  size_t length = std::min(text.size(), sizeof line - 1);
  std::memcpy(line, text.data(), length);
  line[length++] = '\n';
  ssize_t sent = send(client.fd, line, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent == static_cast<ssize_t>(length);
}

bool CLightServer::Handle(SClient& client, std::string_view line)
{
  // Comes before everything else because some replies below repeat parts of the request. An error
  // reply does not end the connection by itself: Reply returns true as long as it could be sent.
  if (!IsPrintable(line))
    return Reply(client, "err request holds bytes that are not printable ASCII");
  std::string_view arguments = line;
  std::string_view command = NextWord(arguments);
  if (command == "hello")
    return HandleHello(client, arguments);
  if (!client.greeted)
    return Reply(client, "err say hello first");
  if (command == "priority")
  {
    int priority = 0;
    if (!lightproto::ParseInt(arguments, priority) || priority < 0 || priority > 255)
      return Reply(client, "err priority \"" + std::string(arguments) + "\" is not 0-255");
    if (m_config.refusePriority)
      return Reply(client, "err priority refused by the light server");
    client.priority = priority;
    return Reply(client, "ok");
  }
  if (command == "option")
    return HandleOption(client, arguments);
  if (command == "frame")
    return HandleFrame(client, arguments);
  if (command == "ping")
    return Reply(client, "ok pong");
  if (command == "bye")
  {
    // The result does not matter here, as the connection closes either way.
    Reply(client, "ok bye");
    return false;
  }
  return Reply(client, "err unknown command \"" + std::string(command) + "\"");
}

bool CLightServer::HandleHello(SClient& client, std::string_view arguments)
{
  // A second hello is only answered with an error, while a missing number or a wrong version below
  // also closes the connection.
  if (client.greeted)
    return Reply(client, "err hello already said");
  int version = 0;
  if (!lightproto::ParseInt(arguments, version))
  {
    Reply(client, "err hello needs a protocol version number");
    return false;
  }
  if (version != lightproto::kVersion)
  {
    Reply(client, "err protocol version " + std::to_string(version) + " not supported, this server speaks " +
                    std::to_string(lightproto::kVersion));
    return false;
  }
  for (const SLight& light : m_config.lights)
    if (!Reply(client, "light " + FormatLight(light)))
      return false;
  client.greeted = true;
  return Reply(client, "ok lumacastd " + std::to_string(lightproto::kVersion) + " " +
                         std::to_string(m_config.lights.size()));
}

bool CLightServer::HandleOption(SClient& client, std::string_view arguments)
{
  // "-1 speed 50" splits into the light "-1", the name "speed" and, left in arguments, the value
  // "50".
  std::string_view lightText = NextWord(arguments);
  std::string_view name = NextWord(arguments);
  int light = 0;
  int count = static_cast<int>(m_config.lights.size());
  if (name.empty() || arguments.empty())
    return Reply(client, "err option needs a light, a name and a value");
  if (!lightproto::ParseInt(lightText, light) || light < -1 || light >= count)
    return Reply(client, "err option: light \"" + std::string(lightText) + "\" is not -1 to " +
                           std::to_string(count - 1));
  for (const std::string& refused : m_config.refusedOptions)
    if (name == refused)
      return Reply(client, "err option " + refused + " refused by the light server");
  // The value is not looked at and nothing is stored: accepting an option has no effect on the
  // colours shown.
  return Reply(client, "ok");
}

bool CLightServer::HandleFrame(SClient& client, std::string_view arguments)
{
  // The frame after the last one allowed closes the connection, unanswered:
  // the client has no unread bytes then, so it sees a clean end of stream.
  if (m_config.dropAfter != 0 && client.frames >= m_config.dropAfter)
    return false;
  // A stall leaves this frame and everything after it unread and unanswered;
  // the client's requests then time out.
  if (m_config.stallAfter >= 0 && client.frames >= m_config.stallAfter)
  {
    // True keeps the connection open in silence; from now on Run watches it only for its end.
    client.stalled = true;
    return true;
  }
  // Refused before it is parsed, so the frame is not counted and the client's colours stay as they
  // were.
  if (m_config.failFrames)
    return Reply(client, "err frame refused by the light server");
  size_t count = m_config.lights.size();
  // Parse into a scratch array first, so a bad frame changes nothing.
  int parsed[lightproto::kMaxLights * 3];
  size_t got = 0;
  while (!arguments.empty())
  {
    std::string_view colour = NextWord(arguments);
    // Stops at the first colour too many, before anything is written for it. got is then count +
    // 1, which the check after the loop reports as "more".
    if (got == count)
    {
      got++;
      break;
    }
    // "255,0,7" gives red "255" and rest "0,7", then green "0" and blue "7". The std::min calls
    // keep substr from starting past the end, which would throw, when a comma is missing.
    std::string_view red = colour.substr(0, colour.find(','));
    std::string_view rest = colour.substr(std::min(colour.size(), red.size() + 1));
    std::string_view green = rest.substr(0, rest.find(','));
    std::string_view blue = rest.substr(std::min(rest.size(), green.size() + 1));
    // A part as long as the text it was cut from means that no comma was found, so fewer than
    // three channels are refused here.
    if (red.size() == colour.size() || green.size() == rest.size() || !ParseChannel(red, parsed[got * 3]) ||
        !ParseChannel(green, parsed[got * 3 + 1]) || !ParseChannel(blue, parsed[got * 3 + 2]))
      return Reply(client, "err frame: colour \"" + std::string(colour) + "\" is not R,G,B with each 0-255");
    got++;
  }
  if (got != count)
    return Reply(client, "err frame needs " + std::to_string(count) + " colours, got " +
                           (got > count ? "more" : std::to_string(got)));
  std::copy(parsed, parsed + count * 3, client.colours.begin());
  client.frames++;
  return Reply(client, "ok");
}

void CLightServer::Update()
{
  // The lowest priority wins. The comparison is strict and the clients stand in order of arrival,
  // so of two at 100 the earlier one stays.
  const SClient* shown = nullptr;
  for (const auto& client : m_clients)
    if (client->greeted && client->priority < 255 && (shown == nullptr || client->priority < shown->priority))
      shown = client.get();
  SLightState state;
  if (shown != nullptr)
    state = SLightState{shown->id, shown->priority, shown->colours};
  else
    state.colours.assign(m_config.lights.size() * 3, 0);
  // Without a change there is no new record and no redraw, so sending the same frame again leaves
  // no trace.
  if (state == m_shown)
    return;
  m_shown = std::move(state);
  m_recorder.Write(lightproto::MonotonicUs(), m_shown, m_config.lights);
  if (m_view)
    m_view->Draw(m_shown);
}
