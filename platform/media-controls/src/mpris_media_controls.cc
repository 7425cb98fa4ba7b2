/*
 * Puts a media player object on the session bus and keeps its state in one State struct. The
 * setters write that struct first and then broadcast a change signal, while property reads from
 * the bus are answered from the same fields. Method calls travel the other way: GDBus enters
 * through the vtable, State turns the call into an event, and the application's handler receives
 * it. Creation exports both interfaces before asking for the bus name, and destruction gives the
 * name back before removing them.
 */
#include "vexa/platform/mpris_media_controls.h"

#include <gio/gio.h>

#include <string>

namespace vexa::platform {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// The order of the two interfaces matters: create() registers them by index, the root one as 0 and
// the player one as 1. GDBus checks incoming calls against these signatures, which is why call()
// can unpack its arguments without testing their types.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

const char* status_text(audio::MediaPlayback p) {
  switch (p) {
    case audio::MediaPlayback::Playing: return "Playing";
    case audio::MediaPlayback::Paused: return "Paused";
    case audio::MediaPlayback::Stopped: return "Stopped";
  }
  // Reached only for a value outside the three enumerators; the switch has no default.
  return "Stopped";
}

}  // namespace

// GDBus holds a raw pointer to this struct as callback data, so it must stay at one address from
// registration until both objects are unregistered.
struct MprisMediaControls::State {
  MediaEventHandler on_event;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  // Zero means not registered; the destructor skips such an id.
  guint root_id = 0;
  guint player_id = 0;
  bool has_track = false;
  // Raised by each set_now_playing, even for an unchanged title, so that every call yields a new
  // track path.
  unsigned track_number = 0;
  audio::NowPlaying now_playing;
  audio::MediaPlayback playback = audio::MediaPlayback::Stopped;
  // The position last handed to set_playback, in microseconds. It does not advance by itself while
  // playing.
  std::int64_t position_us = 0;

  std::string track_path() const { return "/dev/brightfen/vexa/track/" + std::to_string(track_number); }

  // Returns a floating reference that the consumer takes over. Before the first track the
  // dictionary is empty but still has the right type.
  GVariant* metadata() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (has_track) {
      g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(track_path().c_str()));
      g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(now_playing.title.c_str()));
      // The length 1 is passed explicitly, so the trailing null is not counted as an artist.
      const char* artists[] = {now_playing.artist.c_str(), nullptr};
      g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
      g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(now_playing.album.c_str()));
    }
    return g_variant_builder_end(&b);
  }

  // Shared by bus reads and by properties_changed, so both report the same values. Null means the
  // name is unknown, and on_get turns that into a D-Bus error.
  GVariant* property(const char* interface, const char* name) const {
    const std::string n = name;
    if (g_strcmp0(interface, kRootInterface) == 0) {
      if (n == "CanQuit" || n == "CanRaise" || n == "HasTrackList") return g_variant_new_boolean(FALSE);
      if (n == "Identity") return g_variant_new_string("VEXA");
      if (n == "DesktopEntry") return g_variant_new_string("dev.brightfen.vexa.desktop");
      if (n == "SupportedUriSchemes" || n == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
      return nullptr;
    }
    if (n == "PlaybackStatus") return g_variant_new_string(status_text(playback));
    if (n == "Rate" || n == "Volume" || n == "MinimumRate" || n == "MaximumRate") return g_variant_new_double(1.0);
    if (n == "Metadata") return metadata();
    if (n == "Position") return g_variant_new_int64(position_us);
    // Covers the player's capability flags, which are true even when no track has been set.
    if (n.starts_with("Can")) return g_variant_new_boolean(TRUE);
    return nullptr;
  }

  // Values are read here, at the time of the call, so the fields must be updated beforehand. Each
  // name must be one that property() knows for the player interface, since a null value cannot go
  // into the dictionary.
  void properties_changed(std::initializer_list<const char*> names) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    for (const char* n : names) g_variant_builder_add(&changed, "{sv}", n, property(kPlayerInterface, n));
    // The null destination broadcasts the signal. The null in the format arguments stands for an
    // empty list of invalidated properties, as the new values are sent along.
    g_dbus_connection_emit_signal(bus, nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
  }

  void deliver(const audio::MediaEvent& e) const {
    if (on_event) on_event(e);
  }

  void call(const char* method, GVariant* params) {
    using audio::MediaButton;
    using audio::MediaPress;
    const std::string m = method;
    if (m == "Play") deliver(MediaPress{MediaButton::Play});
    else if (m == "Pause") deliver(MediaPress{MediaButton::Pause});
    else if (m == "PlayPause") deliver(MediaPress{MediaButton::PlayPause});
    else if (m == "Stop") deliver(MediaPress{MediaButton::Stop});
    else if (m == "Next") deliver(MediaPress{MediaButton::Next});
    else if (m == "Previous") deliver(MediaPress{MediaButton::Previous});
    else if (m == "Seek") {
      // The bus counts in microseconds and the events in milliseconds: an offset of -5000000
      // becomes -5000. Division truncates toward zero, so anything under a millisecond becomes 0.
      gint64 offset_us = 0;
      g_variant_get(params, "(x)", &offset_us);
      deliver(audio::MediaSeekBy{offset_us / 1000});
    } else if (m == "SetPosition") {
      const gchar* track = nullptr;
      gint64 position_us = 0;
      // The & makes track point into params instead of copying it, so it must not be freed or kept
      // after this call. After two set_now_playing calls only a path ending in /track/2 matches,
      // and a negative position is dropped.
      g_variant_get(params, "(&ox)", &track, &position_us);
      // A request for another track than the current one is stale and ignored.
      if (has_track && track_path() == track && position_us >= 0) deliver(audio::MediaSetPosition{position_us / 1000});
    }
  }
};

namespace {

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
  // The application's handler runs inside this call, so the caller gets its reply only after the
  // handler returns.
  static_cast<MprisMediaControls::State*>(data)->call(method, params);
  // Null sends an empty result. This also consumes the invocation, which must not be used
  // afterwards.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name, GError** error,
                 gpointer data) {
  GVariant* v = static_cast<MprisMediaControls::State*>(data)->property(interface, name);
  // GDBus expects an error to be set whenever a getter returns null.
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return v;
}

// No setter is needed because the introspection data declares its properties read-only.
const GDBusInterfaceVTable kVTable = {on_method, on_get, nullptr, {}};

}  // namespace

MprisMediaControls::MprisMediaControls(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<MprisMediaControls> MprisMediaControls::create(MediaEventHandler on_event) {
  auto s = std::make_unique<State>();
  s->on_event = std::move(on_event);
  s->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!s->bus) return nullptr;
  s->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // From here on the object owns State, so each later early return runs the destructor, which
  // undoes whatever has been set up so far. Moving the unique_ptr leaves the State address
  // unchanged.
  std::unique_ptr<MprisMediaControls> controls(new MprisMediaControls(std::move(s)));
  State* st = controls->state_.get();
  if (!st->node) return nullptr;
  st->root_id = g_dbus_connection_register_object(st->bus, kObjectPath, st->node->interfaces[0], &kVTable, st, nullptr, nullptr);
  st->player_id = g_dbus_connection_register_object(st->bus, kObjectPath, st->node->interfaces[1], &kVTable, st, nullptr, nullptr);
  // If just one registration succeeded, the destructor removes that one.
  if (st->root_id == 0 || st->player_id == 0) return nullptr;
  // Own the name synchronously so that the controls are reachable as soon as this returns.
  GVariant* reply = g_dbus_connection_call_sync(
      st->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", std::string(kMprisBusName).c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return nullptr;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // With DO_NOT_QUEUE a name held by another connection is refused at once instead of being
  // granted later, and any result but 1 ends in null.
  if (result != 1 /* PRIMARY_OWNER */) return nullptr;
  return controls;
}

// Also cleans up after a create() that failed halfway, hence the checks on each resource.
// Unregistering must come before State is freed, because the callbacks use it.
MprisMediaControls::~MprisMediaControls() {
  State* s = state_.get();
  if (s->bus) {
    GVariant* reply = g_dbus_connection_call_sync(s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", std::string(kMprisBusName).c_str()),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    if (s->root_id) g_dbus_connection_unregister_object(s->bus, s->root_id);
    if (s->player_id) g_dbus_connection_unregister_object(s->bus, s->player_id);
    g_object_unref(s->bus);
  }
  if (s->node) g_dbus_node_info_unref(s->node);
}

void MprisMediaControls::set_now_playing(const audio::NowPlaying& now_playing) {
  state_->now_playing = now_playing;
  state_->has_track = true;
  // Must precede the signal, whose metadata carries the new track path; the first track gets
  // number 1.
  ++state_->track_number;
  state_->properties_changed({"Metadata"});
}

// A changed position alone sends no signal; clients see it when they next read Position. Repeated
// calls with the same state therefore cause no bus traffic.
void MprisMediaControls::set_playback(audio::MediaPlayback state, std::chrono::microseconds position) {
  const bool status_changed = state_->playback != state;
  state_->playback = state;
  state_->position_us = position.count();
  if (status_changed) state_->properties_changed({"PlaybackStatus"});
}

}  // namespace vexa::platform
