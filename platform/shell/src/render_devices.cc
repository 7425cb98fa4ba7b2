/*
 * Asks EGL for its devices without opening a display: the client extensions are checked first,
 * then the two entry points are looked up, then the devices are counted and read, and a failure at
 * one of these steps gives nullopt rather than an empty list.
 */
#include "render_devices.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string_view>

namespace vexa::shell {

std::optional<std::vector<RenderDevice>> egl_render_devices() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client == nullptr) return std::nullopt;
  // EGL_EXT_device_base is the older name of enumeration and query together.
  std::string_view ext(client);
  if (ext.find("EGL_EXT_device_enumeration") == std::string_view::npos &&
      ext.find("EGL_EXT_device_base") == std::string_view::npos) {
    return std::nullopt;
  }
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_string == nullptr) return std::nullopt;
  EGLint count = 0;
  if (query_devices(0, nullptr, &count) != EGL_TRUE || count < 0) return std::nullopt;
  std::vector<EGLDeviceEXT> handles(static_cast<std::size_t>(count));
  // The first call only counted; this one fills the array and rewrites count, so the loop below
  // covers just the handles reported as written.
  if (count > 0 && query_devices(count, handles.data(), &count) != EGL_TRUE) return std::nullopt;
  std::vector<RenderDevice> devices;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = query_string(handles[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    // A device without an extension string still counts, with "" in its place, so
    // choose_web_painting takes it as not software.
    devices.push_back({extensions != nullptr ? extensions : ""});
  }
  return devices;
}

}  // namespace vexa::shell
