/*
 * Links the system's media controls and the player in both directions. Incoming events become
 * player commands, with skips worked out from the latest status snapshot. In the other direction,
 * playback_update reduces a status to a position and a play state, and MediaSession passes that on
 * only when the play state or the whole second has changed.
 */
#include "vexa/audio/media_controls.h"

#include <algorithm>

namespace vexa::audio {

void seek_by_offset(PlayerHandle& player, std::int64_t offset_ms) {
  const PlayerStatus s = player.status_snapshot();
  // From 4000 ms an offset of -10000 seeks to 0, and an offset past the end seeks to the duration.
  // With nothing loaded the duration is 0, so the target is 0 too.
  const std::int64_t target = std::clamp<std::int64_t>(s.position_ms + offset_ms, 0, std::max<std::int64_t>(s.duration_ms, 0));
  player.send_seek(target);
}

void handle_media_event(const MediaEvent& event, PlayerHandle& player) {
  if (const auto* press = std::get_if<MediaPress>(&event)) {
    switch (press->button) {
      case MediaButton::Play: player.send_play(); return;
      case MediaButton::Pause:
      case MediaButton::Stop: player.send_pause(); return;
      case MediaButton::PlayPause:
        if (player.status_snapshot().playing) {
          player.send_pause();
        } else {
          player.send_play();
        }
        return;
      case MediaButton::Next:
      case MediaButton::FastForward: seek_by_offset(player, kMediaSkipMs); return;
      case MediaButton::Previous:
      case MediaButton::Rewind: seek_by_offset(player, -kMediaSkipMs); return;
      case MediaButton::Other: return;
    }
  } else if (const auto* to = std::get_if<MediaSetPosition>(&event)) {
    player.send_seek(to->ms);
  } else if (const auto* by = std::get_if<MediaSeekBy>(&event)) {
    seek_by_offset(player, by->ms);
  }
}

MediaPlaybackUpdate playback_update(const PlayerStatus& status) {
  const std::int64_t p = status.position_ms < 1 ? 0 : status.position_ms;
  MediaPlaybackUpdate u;
  u.position = std::chrono::microseconds(p * 1000);
  // 61234 ms gives second 61, the value update_playback compares to skip updates within the same
  // second.
  u.whole_seconds = p / 1000;
  u.playing = status.playing;
  return u;
}

void MediaSession::set_now_playing(const std::string& title) {
  // Forgetting the last update lets the next one through even if its state and second are
  // unchanged, so a new title gets its playback state.
  last_.reset();
  if (controls_) controls_->set_now_playing({title, std::string(kMediaArtist), std::string(kMediaAlbum)});
}

void MediaSession::update_playback(const MediaPlaybackUpdate& update) {
  if (last_ && last_->playing == update.playing && last_->whole_seconds == update.whole_seconds) return;
  last_ = Applied{update.playing, update.whole_seconds};
  if (controls_) controls_->set_playback(update.playing ? MediaPlayback::Playing : MediaPlayback::Paused, update.position);
}

void MediaSession::clear() {
  if (controls_) controls_->set_playback(MediaPlayback::Stopped, std::chrono::microseconds(0));
}

}  // namespace vexa::audio
