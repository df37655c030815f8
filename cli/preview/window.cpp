#include "preview/window.h"

#include <SDL.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "preview/layout.h"
#include "preview/status_line.h"
#include "preview/view.h"
#include "preview/x_server_watch.h"
#include "process/interrupts.h"
#include "process/quiet_libraries.h"
#include "process/say.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

namespace {

using Clock = std::chrono::steady_clock;
using preview::Size;

// How long the window sleeps when no event waits: a drag's moves come in a stream, so this is
// what a step can wait at most for its first.
constexpr Uint32 kIdleMilliseconds = 2;

// Around the image where it does not fill its area.
constexpr std::uint32_t kBackdrop = 0x181818;

enum class View { kKeyed, kMatte, kOriginal };

const char* ViewName(View view) {
  switch (view) {
    case View::kMatte:
      return "matte";
    case View::kOriginal:
      return "original";
    case View::kKeyed:
      break;
  }
  return "keyed";
}

double MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// What the open window keeps when the display is lost (see DisplayLost).
std::function<void()> keepAtLoss;

// Holds the window's `atLoss` for as long as the window lives, its destruction included.
class KeptAtLoss {
 public:
  explicit KeptAtLoss(const std::function<void()>& keep) { keepAtLoss = keep; }
  ~KeptAtLoss() { keepAtLoss = nullptr; }
  KeptAtLoss(const KeptAtLoss&) = delete;
  KeptAtLoss& operator=(const KeptAtLoss&) = delete;
};

class Window {
 public:
  Window(preview::Session& session, const WindowOptions& options,
         const std::function<std::string()>& save);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void Run();

 private:
  void LayOut(Size size);
  void Handle(const SDL_Event& event);
  void HandleKey(SDL_Keycode key);
  // Keys and draws what changed, composes it and shows the canvas.
  void Show();
  void Present();
  void Input() {
    if (!inputAt_) inputAt_ = Clock::now();
    showNeeded_ = true;
  }

  KeptAtLoss kept_;  // first, so that it outlives SDL's destruction of the window
  preview::Session& session_;
  WindowOptions options_;
  std::function<std::string()> save_;
  SDL_Window* window_ = nullptr;
  Size image_;
  preview::Layout layout_;
  preview::Canvas canvas_;
  View view_ = View::kKeyed;
  std::string note_;
  std::string status_;
  bool running_ = true;
  bool showNeeded_ = true;
  bool allNeeded_ = true;    // after a new layout: every piece drawn again
  bool imageNeeded_ = true;  // the view changed
  std::optional<Clock::time_point> inputAt_;
};

Window::Window(preview::Session& session, const WindowOptions& options,
               const std::function<std::string()>& save)
    : kept_(options.atLoss), session_(session), options_(options), save_(save) {
  image_ = {session.FullInput().Width(), session.FullInput().Height()};
  SDL_Rect usable{0, 0, 1280, 1024};
  SDL_GetDisplayUsableBounds(0, &usable);
  // Room for a window manager's decorations.
  constexpr int kDecorations = 64;
  const Size start = preview::StartingWindow(image_, session.ControlSize(), options.scale,
                                             {usable.w, usable.h - kDecorations});
  window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             start.width, start.height, SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr)
    throw CommandError{std::string("cannot open the preview window: ") + SDL_GetError()};
  const Size least = preview::MinimumWindow(session.ControlSize(), options.scale);
  SDL_SetWindowMinimumSize(window_, least.width, least.height);
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  LayOut({width, height});
}

Window::~Window() {
  SDL_DestroyWindow(window_);
}

void Window::LayOut(Size size) {
  layout_ = preview::LayOut(size, image_, session_.ControlSize(), options_.scale);
  canvas_.Resize(size);
  session_.SetFrame(layout_.ToControl(layout_.frameX), layout_.ToControl(layout_.frameY));
  session_.SetShownSize({layout_.shown.width, layout_.shown.height});
  allNeeded_ = true;
  showNeeded_ = true;
}

void Window::HandleKey(SDL_Keycode key) {
  keyer::KeyValues values = session_.Values();
  switch (key) {
    case SDLK_c:
      values.channel = values.channel % keyer::ChannelAlpha + 1;
      break;
    case SDLK_i:
      values.invert = values.invert != 0 ? 0 : 1;
      break;
    case SDLK_m:
      view_ = view_ == View::kMatte ? View::kKeyed : View::kMatte;
      imageNeeded_ = true;
      break;
    case SDLK_o:
      view_ = view_ == View::kOriginal ? View::kKeyed : View::kOriginal;
      imageNeeded_ = true;
      break;
    case SDLK_s:
      note_ = save_();
      break;
    case SDLK_q:
      running_ = false;
      return;
    default:
      return;
  }
  session_.SetValues(values);
  Input();
}

void Window::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      running_ = false;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        LayOut({event.window.data1, event.window.data2});
      else if (event.window.event == SDL_WINDOWEVENT_EXPOSED)
        showNeeded_ = true;
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button != SDL_BUTTON_LEFT) break;
      session_.Press(layout_.ToControl(event.button.x), layout_.ToControl(event.button.y));
      Input();
      break;
    case SDL_MOUSEMOTION:
      // While the button is held the pointer is followed past the window's edges too.
      if (!session_.Dragging()) break;
      session_.Move(layout_.ToControl(event.motion.x), layout_.ToControl(event.motion.y));
      Input();
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button != SDL_BUTTON_LEFT || !session_.Dragging()) break;
      session_.Release();
      Input();
      break;
    case SDL_KEYDOWN:
      if (event.key.repeat == 0) HandleKey(event.key.keysym.sym);
      break;
    default:
      break;
  }
}

void Window::Show() {
  const preview::UpdateTimes times = session_.Update();
  const auto composing = Clock::now();
  if (times.keyed || imageNeeded_ || allNeeded_) {
    canvas_.Fill(layout_.imageArea, kBackdrop);
    const bool original = view_ == View::kOriginal;
    preview::DrawImage(original ? session_.Input() : session_.Keyed(), view_ == View::kMatte,
                       canvas_, layout_.shown);
    imageNeeded_ = false;
  }
  const hostsim::Rasteriser& control = session_.Control();
  // The panel's own colour, as the host painted it, across the window.
  const std::uint32_t panelColour =
      control.Pixels() != nullptr ? control.Pixels()[0] & 0xFFFFFFu : kBackdrop;
  if ((times.drawn || allNeeded_) && control.Pixels() != nullptr) {
    canvas_.Fill({0, layout_.panel.y, layout_.imageArea.width, layout_.panel.height}, panelColour);
    canvas_.Copy(control.Pixels(), control.Stride(), {control.Width(), control.Height()},
                 layout_.panel.x, layout_.panel.y);
  }
  std::string view = ViewName(view_);
  if (session_.ShowingProxy()) view += ", proxy while dragging";
  const std::string status = preview::StatusText(session_.Values(), view, note_);
  if (status != status_ || allNeeded_) {
    preview::DrawStatus(status, panelColour, canvas_, layout_.status);
    status_ = status;
  }
  allNeeded_ = false;
  const auto presenting = Clock::now();
  Present();
  const auto shown = Clock::now();
  if (options_.timings && inputAt_) {
    const hostsim::Image& keyed = session_.Keyed();
    std::fprintf(stderr, "step:");
    if (times.keyed)
      std::fprintf(stderr, " keyed %s %d x %d in %.2f ms,", times.proxy ? "proxy" : "full",
                   keyed.Width(), keyed.Height(), times.keyMs);
    if (times.drawn) std::fprintf(stderr, " control drawn in %.2f ms,", times.drawMs);
    std::fprintf(stderr,
                 " composed in %.2f ms, presented in %.2f ms, shown %.2f ms after the input\n",
                 MillisecondsBetween(composing, presenting), MillisecondsBetween(presenting, shown),
                 MillisecondsBetween(*inputAt_, shown));
  }
  inputAt_.reset();
  showNeeded_ = false;
}

void Window::Present() {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (surface == nullptr)
    throw CommandError{std::string("cannot draw into the preview window: ") + SDL_GetError()};
  const Size size = canvas_.GetSize();
  // A resize not handled yet: the next layout shows it.
  if (surface->w != size.width || surface->h != size.height) return;
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  SDL_ConvertPixels(size.width, size.height, SDL_PIXELFORMAT_RGB888, canvas_.Data(),
                    size.width * static_cast<int>(sizeof(std::uint32_t)), surface->format->format,
                    surface->pixels, surface->pitch);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurface(window_);
}

void Window::Run() {
  Show();
  if (options_.printLayout) {
    std::printf("control %d %d %d\n", layout_.frameX, layout_.frameY, layout_.scale);
    std::fflush(stdout);
  }
  while (running_) {
    SDL_Event event;
    // Polled, not waited for: SDL's wait wakes itself with a message to the window over a second
    // X connection, which the server may take after the window is gone if q closes it meanwhile,
    // and the X library then ends the process.
    while (SDL_PollEvent(&event) == 0) SDL_Delay(kIdleMilliseconds);
    // Every event waiting is handled, each move a drag event; one picture shows them all.
    do {
      Handle(event);
    } while (running_ && SDL_PollEvent(&event) != 0);
    if (running_ && showNeeded_) Show();
    if (running_ && SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_FALSE)
      session_.PrepareProxy();
  }
}

bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// How long an X server has to answer the connection set-up: a slow link takes a moment, but
// one that accepts and never answers would keep SDL waiting for ever.
constexpr auto kXAnswerTime = std::chrono::seconds(5);

enum class XProbe { kAnswered, kRefused, kSilent, kNoHost };

// Waits for `events` on `fd` until `until`; whether they came (or the socket's end did).
bool Await(int fd, short events, Clock::time_point until) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the set-up's read says what went wrong
  }
}

// Connects to the server at `address` and sends an X connection set-up (no authorisation: any
// reply, a refusal too, shows the server is there).
XProbe Probe(int family, const sockaddr* address, socklen_t length, Clock::time_point until) {
  const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return XProbe::kRefused;
  XProbe result = XProbe::kRefused;
  for (;;) {
    if (connect(fd, address, length) == 0) {
      result = XProbe::kAnswered;
    } else if (errno == EINPROGRESS) {
      int error = 0;
      socklen_t size = sizeof error;
      if (!Await(fd, POLLOUT, until)) {
        result = XProbe::kSilent;
      } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
        result = XProbe::kAnswered;
      }
    } else if (errno == EAGAIN || errno == EINTR) {
      // A unix socket whose queue is full: nobody is taking connections.
      if (Clock::now() >= until) {
        result = XProbe::kSilent;
      } else {
        SDL_Delay(20);
        continue;
      }
    }
    break;
  }
  if (result == XProbe::kAnswered) {
    // Byte order 'l', protocol 11.0, no authorisation.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (send(fd, setup, sizeof setup, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof setup))
      result = XProbe::kRefused;
    else if (!Await(fd, POLLIN, until))
      result = XProbe::kSilent;
  }
  close(fd);
  return result;
}

XProbe ProbeUnix(const std::string& path, bool abstract, Clock::time_point until) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;  // an abstract name begins with a zero byte
  if (path.size() + offset >= sizeof address.sun_path) return XProbe::kRefused;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                             path.size() + (abstract ? 0 : 1));
  return Probe(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, until);
}

// The server DISPLAY names ([protocol/][host]:number[.screen]), tried as the X library tries
// it; a DISPLAY it does not read is left to SDL.
XProbe ProbeDisplay(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos || (colon > 0 && display[colon - 1] == ':'))
    return XProbe::kAnswered;  // no number at all, or DECnet
  std::string host = display.substr(0, colon);
  std::string protocol;
  if (const std::size_t slash = host.find('/'); slash != std::string::npos) {
    protocol = host.substr(0, slash);
    host = host.substr(slash + 1);
  }
  const std::string rest = display.substr(colon + 1);
  const std::string number = rest.substr(0, rest.find('.'));
  if (number.empty() || number.size() > 5 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return XProbe::kAnswered;
  const auto until = Clock::now() + kXAnswerTime;
  if ((host.empty() && protocol != "tcp") || host == "unix" || protocol == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + number;
    const XProbe abstract = ProbeUnix(path, true, until);
    return abstract == XProbe::kRefused ? ProbeUnix(path, false, until) : abstract;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(6000 + std::stoi(number));
  if (getaddrinfo(host.empty() ? "localhost" : host.c_str(), port.c_str(), &hints, &found) != 0)
    return XProbe::kNoHost;
  XProbe result = XProbe::kRefused;
  for (const addrinfo* a = found; a != nullptr && result == XProbe::kRefused; a = a->ai_next)
    result = Probe(a->ai_family, a->ai_addr, a->ai_addrlen, until);
  freeaddrinfo(found);
  return result;
}

// The window's end when its X server is gone: what it keeps, then the one line. Exit code 1, not
// a closed window's 0: the user did not end the session, and a script taking the values should
// know they are where the tuning stopped, not where it was finished. Nothing is being saved
// meanwhile: a save runs on the thread that makes the X calls, which is in Xlib now.
[[noreturn]] void DisplayLost(const char* display) {
  if (keepAtLoss) keepAtLoss();
  std::fflush(stdout);
  Say(std::string("preview: lost the display (the X server of DISPLAY ") +
      (display != nullptr ? display : "") + " went away)");
  QuietLibraries::Settle();
  _exit(1);
}

}  // namespace

Display::Display() {
  const bool driverNamed = Named("SDL_VIDEODRIVER");
  const bool x = Named("DISPLAY");
  const bool wayland = Named("WAYLAND_DISPLAY");
  // Without a display SDL would try the console's own graphics; a preview wants a window.
  if (!driverNamed && !x && !wayland)
    throw CommandError{"preview: no display to open a window on (DISPLAY is not set)"};
  bool useX = x;
  if (x && (!driverNamed || SDL_strcasecmp(std::getenv("SDL_VIDEODRIVER"), "x11") == 0)) {
    const std::string name = std::getenv("DISPLAY");
    const std::string refusal = "preview: no display to open a window on (DISPLAY " + name;
    switch (ProbeDisplay(name)) {
      case XProbe::kSilent:
        throw CommandError{refusal + " does not answer)"};
      case XProbe::kNoHost:
        if (driverNamed || !wayland) throw CommandError{refusal + " names a host not found)"};
        useX = false;
        break;
      case XProbe::kRefused:
        // Wayland's own display may still take the window where X's is stale.
        if (driverNamed || !wayland) throw CommandError{refusal + " has no X server)"};
        useX = false;
        break;
      case XProbe::kAnswered:
        break;
    }
  }
  // Only the named displays' drivers: SDL falls back to others that show nothing (offscreen,
  // dummy) or take over the console (KMSDRM), and the preview would run with no window to see.
  // An empty SDL_VIDEODRIVER would still win over a plain hint.
  if (!driverNamed)
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER,
                            useX && wayland ? "x11,wayland"
                            : useX          ? "x11"
                                            : "wayland",
                            SDL_HINT_OVERRIDE);
  // Interrupts are the command's own: they end it at once, not as a quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "1");
  // The window's pixels go straight to the X server (shared memory where it can), not through
  // an OpenGL texture: nothing of a GL driver is loaded for a picture the preview composes itself.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Looking at a picture is no reason to keep the screen awake.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // A server that answered the probe can still turn a connection away for a moment on a loaded
  // machine (SDL then says "x11 not available"): asked again a few times, within a second.
  for (int attempt = 1; SDL_Init(SDL_INIT_VIDEO) != 0; ++attempt) {
    if (attempt == 5)
      throw CommandError{std::string("preview: cannot open the display (") + SDL_GetError() + ")"};
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // After SDL's set-up, so that no handler of its own could take the place of this one (SDL 2.26
  // sets none).
  watch_ = std::make_unique<XServerWatch>(DisplayLost);
}

Display::~Display() {
  SDL_Quit();
  watch_.reset();
}

void RunWindow(preview::Session& session, const WindowOptions& options,
               const std::function<std::string()>& save) {
  Window window(session, options, save);
  window.Run();
}

}  // namespace cli
