// The speaker: tones on the PC speaker's input device where the system has one and lets the program
// write to it, and the terminal's bell at the start of a tone in any case, so that an alarm is heard
// over a remote terminal too.
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include "console/signals/restore.hpp"
#include "console/terminal/curses.hpp"

namespace kd714::terminal {

namespace {

constexpr const char* kSpeakerPath = "/dev/input/by-path/platform-pcspkr-event-spkr";

struct Speaker {
  int hz = 0;
  bool tried = false;
  int fd = -1;
};

Speaker g_speaker;

input_event tone_event(int hz) {
  input_event ev{};
  ev.type = EV_SND;
  ev.code = SND_TONE;
  ev.value = hz;
  return ev;
}

void send_tone(int fd, int hz) {
  const input_event ev = tone_event(hz);
  const ssize_t n = ::write(fd, &ev, sizeof ev);
  (void)n;  // a speaker that does not take it is no failure
}

}  // namespace

void speaker_tone(int hz) {
  if (hz > 0 && g_speaker.hz == 0) beep();
  g_speaker.hz = hz > 0 ? hz : 0;
  if (!g_speaker.tried) {
    g_speaker.tried = true;
    g_speaker.fd = ::open(kSpeakerPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // A signal that ends the program while a tone sounds stops it.
    const input_event off = tone_event(0);
    signals::set_silence(g_speaker.fd, &off, sizeof off);
  }
  if (g_speaker.fd >= 0) send_tone(g_speaker.fd, g_speaker.hz);
}

void speaker_close() {
  if (g_speaker.fd >= 0) {
    send_tone(g_speaker.fd, 0);
    signals::set_silence(-1, nullptr, 0);
    ::close(g_speaker.fd);
  }
  g_speaker = Speaker{};
}

}  // namespace kd714::terminal
