// Media keys and the now-playing display on Linux: an MPRIS player ("org.mpris.MediaPlayer2.vexa")
// on the session bus, through GDBus.
//
// Desktop media keys, panels and `playerctl` reach it. Play and Pause press those buttons; Stop
// pauses (the episode stays loaded); Next and Previous skip 15 s ahead and back; Seek moves by an
// offset and SetPosition to a position on the current track; PlayPause toggles. The metadata is
// the handout title, the product as artist and "VEXA handouts" as album; PlaybackStatus and
// Position follow what the application sets.
//
// Threads: create it, call it and destroy it on one thread whose GLib main context runs (the
// window's main thread); D-Bus calls are answered and events delivered on that thread.
#pragma once

#include "vexa/audio/media_controls.h"

#include <functional>
#include <memory>
#include <string_view>

typedef struct _GMainContext GMainContext;

namespace vexa::platform {

inline constexpr std::string_view kMprisBusName = "org.mpris.MediaPlayer2.vexa";

using MediaEventHandler = std::function<void(const audio::MediaEvent&)>;

class MprisMediaControls : public audio::MediaControls {
 public:
  // Null when the session bus cannot be reached or the name cannot be owned; the application
  // then runs without media controls.
  static std::unique_ptr<MprisMediaControls> create(MediaEventHandler on_event);
  ~MprisMediaControls() override;

  void set_now_playing(const audio::NowPlaying& now_playing) override;
  void set_playback(audio::MediaPlayback state, std::chrono::microseconds position) override;

  struct State;

 private:
  explicit MprisMediaControls(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vexa::platform
