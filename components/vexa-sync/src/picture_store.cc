/*
 * Keeps pictures as sealed files below an account's folder, under a key derived from that
 * account's database key. A PictureStore pairs the directory with the derived key;
 * picture_store_for builds one from an account id, and picture_store_at does the derivation. Reads
 * and writes go through store_file_path, which turns a store name and a path into a file location
 * or rejects them before the disk is touched.
 */
#include "vexa/sync/picture_store.h"

#include "vexa/account/account_files.h"
#include "vexa/base/ids.h"
#include "vexa/records/canonical.h"
#include "vexa/records/wire.h"
#include "vexa/vault/sealed_file.h"

#include <openssl/sha.h>

#include <array>

namespace vexa::sync {
namespace {

// Fixed for every account and installation: changing it would lose every stored picture.
constexpr std::string_view kKeyLabel = "vexa-picture-store-v1";
static_assert(kKeyLabel.size() == 21);

}  // namespace

PictureStore picture_store_at(std::filesystem::path directory, std::span<const std::uint8_t, 32> database_key) {
  // The array starts zeroed and the byte at index 21 is never written, so a zero byte separates
  // label and key: 21 + 1 + 32 = 54 bytes are hashed.
  std::array<std::uint8_t, kKeyLabel.size() + 1 + 32> message{};
  std::copy(kKeyLabel.begin(), kKeyLabel.end(), message.begin());
  std::copy(database_key.begin(), database_key.end(), message.begin() + kKeyLabel.size() + 1);
  vault::SecretKey key;
  SHA256(message.data(), message.size(), key.mutable_bytes().data());
  // The buffer still holds a copy of the database key, so it is cleared once the hash is taken.
  vault::wipe(message.data(), message.size());
  return PictureStore{std::move(directory), std::move(key)};
}

std::optional<PictureStore> picture_store_for(const std::filesystem::path& app_data_dir,
                                              const account::SecretStore& secrets, std::string_view account_id) {
  // The id becomes part of a key name and a folder path, so anything but UUID text is turned away
  // before either is built.
  if (!base::is_uuid_text(account_id)) return std::nullopt;
  auto loaded = secrets.load_or_create_key(account::database_key_name(account_id));
  if (!loaded) return std::nullopt;
  return picture_store_at(account::account_folder(app_data_dir, account_id) / kPicturesFolder, loaded->key.bytes());
}

std::optional<std::filesystem::path> store_file_path(const std::filesystem::path& directory,
                                                     std::string_view store_name, std::string_view path) {
  // The path is judged by the rules of the named store, so an unknown store name fails before the
  // path is looked at.
  auto store = records::file_store_from_name(store_name);
  if (!store || !records::is_store_path(*store, path)) return std::nullopt;
  return directory / std::string(store_name) / std::string(path);
}

std::optional<std::string> write_picture(const PictureStore& pictures, std::string_view store_name,
                                         std::string_view path, std::span<const std::uint8_t> bytes) {
  auto file = store_file_path(pictures.directory, store_name, path);
  if (!file) return std::nullopt;
  if (!vault::write_sealed(pictures.key.bytes(), *file, bytes)) return std::nullopt;
  // The returned hash covers the bytes as the caller gave them, not the sealed file, and is given
  // only after the write succeeded.
  return records::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<vault::SecretBytes> read_picture(const PictureStore& pictures, std::string_view store_name,
                                               std::string_view path) {
  auto file = store_file_path(pictures.directory, store_name, path);
  if (!file) return std::nullopt;
  auto bytes = vault::read_sealed(pictures.key.bytes(), *file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string_view picture_content_type(std::string_view path) {
  const auto dot = path.rfind('.');
  // A path without a dot gives an empty extension and ends at application/octet-stream; "a.JPG" is
  // lowered to "jpg" and gives image/jpeg.
  std::string ext(dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "webp") return "image/webp";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "heic") return "image/heic";
  if (ext == "pdf") return "application/pdf";
  return "application/octet-stream";
}

bool picture_file_unreadable(const PictureStore& pictures, std::string_view store_name, std::string_view path) {
  auto file = store_file_path(pictures.directory, store_name, path);
  if (!file) return false;
  std::error_code ec;
  const bool exists = std::filesystem::exists(*file, ec);
  // A rejected name, an absent file or a failed existence check all give false; true needs a file
  // that is there but cannot be opened with this key.
  return exists && !ec && !read_picture(pictures, store_name, path);
}

}  // namespace vexa::sync
